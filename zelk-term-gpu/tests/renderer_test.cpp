#include "zelk_term_gpu/renderer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "zelk_term_core/grid.hpp"

#include <dlfcn.h>

// Mesa's drivers keep a few allocations until the process ends and are
// unloaded before the leak check runs, which then cannot name them; they
// stay loaded here so it can, and are passed over.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_\nleak:libLLVM\nleak:libdrm\n"; }

namespace {
// Mesa's software device, the one these tests draw on.
const bool kSoftwareDevice = [] {
  const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  if (::access(icd, R_OK) == 0) ::setenv("VK_ICD_FILENAMES", icd, 0);
  (void)::dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  return true;
}();
}  // namespace

namespace zelk_term_gpu {
namespace {

using zelk_term_core::GridTerminal;
using zelk_term_core::Rgba;

TEST(Atlas, GlyphsArePackedOnceAndWhatCannotBeDrawnIsRemembered) {
  Atlas small(10, 13);
  EXPECT_EQ(small.width(), 64u);
  EXPECT_EQ(small.height(), 64u);
  Atlas atlas(1024, 13);
  EXPECT_GE(atlas.cell_width(), 1.0f);
  EXPECT_EQ(atlas.cell_height(), std::ceil(1.3f * 13));
  atlas.dirty = false;
  auto a = atlas.glyph(U'A', false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->x, 1u);
  EXPECT_EQ(a->y, 1u);
  EXPECT_TRUE(atlas.dirty);
  atlas.dirty = false;
  EXPECT_EQ(atlas.glyph(U'A', false), a);
  EXPECT_FALSE(atlas.dirty);
  auto bold = atlas.glyph(U'A', true);
  ASSERT_TRUE(bold);
  EXPECT_NE(bold->x, a->x);
  atlas.dirty = false;
  for (char32_t c : {U' ', U'\x01', U'\x7f', char32_t(0x85), char32_t(0)}) EXPECT_FALSE(atlas.glyph(c, false));
  EXPECT_FALSE(atlas.dirty);
}

TEST(Atlas, GrowsByDoublingAndKeepsEarlierGlyphsInPlace) {
  Atlas atlas(64, 13);
  auto first = atlas.glyph(U'A', false);
  ASSERT_TRUE(first);
  std::uint32_t heights = atlas.height();
  for (char32_t c = U'B'; c <= U'z'; ++c) (void)atlas.glyph(c, false);
  EXPECT_GT(atlas.height(), heights);
  EXPECT_EQ(atlas.width(), 64u);
  EXPECT_EQ(atlas.glyph(U'A', false), first);
  // The first glyph's pixels are still where it was put.
  bool inked = false;
  for (std::uint32_t y = first->y; y < first->y + first->h; ++y)
    for (std::uint32_t x = first->x; x < first->x + first->w; ++x) inked = inked || atlas.pixels()[y * 64 + x] != 0;
  EXPECT_TRUE(inked);
}

// With the image limit lowered, a flood of different characters never grows
// the atlas past it: a full atlas is cleared and packed with the frame's own
// glyphs, and what does not fit is left out.
TEST(Atlas, ALoweredImageLimitSurvivesAFloodOfCharacters) {
  Atlas atlas(64, 13, 128);
  for (int frame = 0; frame < 20; ++frame) {
    zelk_term_core::RenderList list;
    for (int i = 0; i < 200; ++i)
      list.glyphs.push_back({static_cast<char32_t>(0x4E00 + frame * 200 + i), static_cast<float>(i % 40) * 8,
                             static_cast<float>(i / 40) * 17, Rgba{1, 1, 1, 1}, false});
    auto inst = build_instances(list, atlas);
    EXPECT_LE(atlas.height(), 128u);
    EXPECT_LE(inst.glyphs.size(), list.glyphs.size());
    for (const auto& g : inst.glyphs) {
      EXPECT_LE(g.uv[1] + g.uv[3], 1.0f);
      EXPECT_LE(g.uv[0] + g.uv[2], 1.0f);
    }
  }
}

class Gpu : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = Renderer::create_offscreen(13);
    if (!r) GTEST_SKIP() << "no Vulkan device: " << r.error().message;
    renderer = std::move(*r);
  }
  std::unique_ptr<Renderer> renderer;
};

int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return a.size() == b.size() ? worst : 256;
}

TEST_F(Gpu, RenderListsDrawnOnTheDeviceMatchTheCpuPicture) {
  auto grid = GridTerminal::with_size(40, 6);
  grid.apply_output("\x1b[1mbold\x1b[0m \x1b[31;42mred on green\x1b[0m \x1b[7minverse\x1b[0m\r\n"
                    "\x1b[38;2;200;100;50mtrue colour\x1b[0m \xe2\x94\x80\xe2\x94\x80 \xce\xbb x\r\n$ ");
  grid.focused = true;
  grid.selection = zelk_term_core::GridSelection{2, 0, 5, 1};
  Atlas& atlas = renderer->atlas();
  const float cw = atlas.cell_width(), ch = atlas.cell_height();
  auto list = grid.render_list(cw, ch);
  const auto w = static_cast<std::uint32_t>(40 * cw), h = static_cast<std::uint32_t>(6 * ch);
  const Rgba clear = grid.palette.background;
  auto gpu = renderer->render(list, clear, w, h);
  ASSERT_TRUE(gpu) << gpu.error().message;
  EXPECT_EQ(renderer->last_draws(), 2);
  auto cpu = rasterize_cpu(build_instances(list, atlas), atlas, clear, w, h);
  EXPECT_LE(max_difference(*gpu, cpu), 2) << renderer->device_name();
  // Something was drawn besides the clear colour.
  int lit = 0;
  for (std::size_t i = 0; i < gpu->size(); i += 4) lit += (*gpu)[i] > 100;
  EXPECT_GT(lit, 50);
}

TEST_F(Gpu, AnEmptyListOnlyClears) {
  const Rgba clear{0.25f, 0.5f, 0.75f, 1};
  auto px = renderer->render({}, clear, 16, 8);
  ASSERT_TRUE(px);
  EXPECT_EQ(renderer->last_draws(), 0);
  EXPECT_EQ((*px)[0], 64);
  EXPECT_EQ((*px)[1], 128);
  EXPECT_EQ((*px)[2], 191);
  EXPECT_EQ((*px)[3], 255);
}

}  // namespace
}  // namespace zelk_term_gpu

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zelk_term_gpu {
namespace {

// Under a display (the virtual one of the tests): a frame presented into an
// X window reads back from the server as the CPU picture of the same list.
TEST(Window, AFramePresentedIntoAnXWindowShowsTheList) {
  Display* dpy = ::XOpenDisplay(nullptr);
  if (!dpy) GTEST_SKIP() << "no X display";
  const int screen = DefaultScreen(dpy);
  const unsigned w = 320, h = 96;
  ::Window win = ::XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, w, h, 0, 0, 0);
  ::XMapWindow(dpy, win);
  ::XSync(dpy, False);
  auto renderer = Renderer::create_for_window(13, {dpy, win, w, h});
  ASSERT_TRUE(renderer) << renderer.error().message;
  auto grid = GridTerminal::with_size(30, 4);
  grid.apply_output("\x1b[32mhello\x1b[0m \x1b[44m window \x1b[0m");
  Atlas& atlas = (*renderer)->atlas();
  auto list = grid.render_list(atlas.cell_width(), atlas.cell_height());
  ASSERT_TRUE((*renderer)->present(list, grid.palette.background));
  ::XSync(dpy, False);
  auto cpu = rasterize_cpu(build_instances(list, atlas), atlas, grid.palette.background, w, h);
  XImage* img = ::XGetImage(dpy, win, 0, 0, w, h, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  int worst = 0;
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
      const int rgb[3] = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(rgb[k] - cpu[(y * w + x) * 4 + static_cast<unsigned>(k)]));
    }
  }
  XDestroyImage(img);
  EXPECT_LE(worst, 2);
  ASSERT_TRUE((*renderer)->resize(200, 50));
  ASSERT_TRUE((*renderer)->present({}, grid.palette.background));
  renderer->reset();
  ::XDestroyWindow(dpy, win);
  ::XCloseDisplay(dpy);
}

}  // namespace
}  // namespace zelk_term_gpu
