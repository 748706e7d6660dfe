#pragma once
// Draws a terminal's render list with Vulkan: two instanced pipelines over
// one unit quad, solid rectangles then glyphs sampled from the atlas, with
// standard alpha blending. This renderer draws into an image of its own and
// reads it back; the window loop presents the same pipelines on a surface.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk_term_core/render.hpp"
#include "zelk_term_gpu/atlas.hpp"

namespace zelk_term_gpu {

struct Gpu;

class Renderer {
 public:
  // The first Vulkan device there is (Mesa's software one under tests).
  static zelk::Result<std::unique_ptr<Renderer>> create_offscreen(float font_size);
  // Draws into an X window through a swap chain that waits for the display's
  // vertical blank.
  struct XlibWindow {
    void* display = nullptr;     // Display*
    unsigned long window = 0;    // Window
    std::uint32_t width = 1, height = 1;
    // The largest glyph image to make, when lower than the device's (0: the device's).
    std::uint32_t image_limit = 0;
  };
  static zelk::Result<std::unique_ptr<Renderer>> create_for_window(float font_size, const XlibWindow& window);
  // One frame into the window, presented.
  zelk::Result<void> present(const zelk_term_core::RenderList& list, const zelk_term_core::Rgba& clear);
  // The window's new size in pixels.
  zelk::Result<void> resize(std::uint32_t width, std::uint32_t height);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  Atlas& atlas() { return *atlas_; }
  // The device's largest 2D image side.
  std::uint32_t max_image_side() const;
  std::string device_name() const;

  // One frame of `width` by `height` pixels cleared to `clear`, drawn and
  // read back as RGBA bytes, row by row.
  zelk::Result<std::vector<std::uint8_t>> render(const zelk_term_core::RenderList& list, const zelk_term_core::Rgba& clear,
                                                 std::uint32_t width, std::uint32_t height);
  // How many draws the last frame issued (0 for an empty list).
  int last_draws() const { return last_draws_; }

 private:
  Renderer() = default;
  static zelk::Result<std::unique_ptr<Renderer>> create(float font_size, const XlibWindow* window);
  zelk::Result<std::vector<std::uint8_t>> draw_frame(const zelk_term_core::RenderList& list,
                                                     const zelk_term_core::Rgba& clear, std::uint32_t width,
                                                     std::uint32_t height, bool to_window);
  std::unique_ptr<Gpu> gpu_;
  std::unique_ptr<Atlas> atlas_;
  int last_draws_ = 0;
};

// The same frame drawn on the CPU: the judge of the GPU's picture.
std::vector<std::uint8_t> rasterize_cpu(const Instances& instances, const Atlas& atlas, const zelk_term_core::Rgba& clear,
                                        std::uint32_t width, std::uint32_t height);

}  // namespace zelk_term_gpu
