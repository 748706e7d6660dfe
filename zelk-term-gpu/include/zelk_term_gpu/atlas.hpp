#pragma once
// The glyph atlas of the native terminal: characters rasterised on demand
// from the system's monospace font (fontconfig picks it and the fallback for
// characters it lacks, HarfBuzz shapes, FreeType rasterises) and packed into
// shelves of one 8-bit coverage image, which grows by doubling its height up
// to the device's image limit. The cell is measured from "M".

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "zelk_term_core/render.hpp"

namespace zelk_term_gpu {

struct GlyphInfo {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  std::int32_t left = 0, top = 0;
  bool operator==(const GlyphInfo&) const = default;
};

struct Fonts;

class Atlas {
 public:
  // `max_side`: the largest image the device takes; the atlas never grows past it.
  Atlas(std::uint32_t requested_side, float font_size, std::uint32_t max_side = 16384);
  ~Atlas();
  Atlas(const Atlas&) = delete;
  Atlas& operator=(const Atlas&) = delete;

  enum class Lookup { found, none, full };
  // The glyph, rasterised and packed on first use; none for what is not
  // drawable (cached too); full when it would not fit under the limit
  // (nothing cached: after a clear it may fit).
  std::pair<Lookup, GlyphInfo> lookup(char32_t ch, bool bold);
  std::optional<GlyphInfo> glyph(char32_t ch, bool bold);
  // Empties the image and the cache; the size stays.
  void clear();

  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  float font_size() const { return font_size_; }
  float cell_width() const { return cell_width_; }
  float cell_height() const { return cell_height_; }
  float baseline() const { return baseline_; }
  bool dirty = true;

 private:
  std::unique_ptr<Fonts> fonts_;
  std::vector<std::uint8_t> pixels_;
  std::uint32_t width_ = 0, height_ = 0, max_side_ = 0;
  std::map<std::pair<char32_t, bool>, std::optional<GlyphInfo>> cache_;
  std::uint32_t pen_x_ = 1, pen_y_ = 1, shelf_height_ = 0;
  float font_size_ = 0, cell_width_ = 0, cell_height_ = 0, baseline_ = 0;
};

struct SolidInstance {
  float rect[4];
  float color[4];
};
struct GlyphInstance {
  float rect[4];
  float uv[4];
  float color[4];
};
static_assert(sizeof(SolidInstance) == 32 && sizeof(GlyphInstance) == 48);

struct Instances {
  std::vector<SolidInstance> solids;
  std::vector<GlyphInstance> glyphs;
};
// The frame's instances. When the atlas fills up, it is cleared and packed
// again with this frame's glyphs only; a glyph that still does not fit is
// not drawn.
Instances build_instances(const zelk_term_core::RenderList& list, Atlas& atlas);

}  // namespace zelk_term_gpu
