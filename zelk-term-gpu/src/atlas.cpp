/*
 * Turns characters into packed coverage bitmaps and a render list into GPU instances.
 * Atlas::lookup asks Fonts for a face, shapes the character to a glyph id, rasterises it and
 * places it on the current shelf, caching the result under character and weight. build_instances
 * packs all glyphs of a frame before it computes texture coordinates, because packing can grow or
 * clear the image. The pen, the shelf height, the cache and the pixels describe one layout and
 * must change together.
 */
#include "zelk_term_gpu/atlas.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace zelk_term_gpu {

namespace {
// Space, the C0 and C1 controls and DEL have nothing to draw, so lookup never asks for a font for
// them.
bool drawable(char32_t c) { return !(c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)); }
}  // namespace

// One FreeType face per font file, opened on first use, sized to the atlas.
struct Fonts {
  FT_Library library = nullptr;
  FcConfig* config = nullptr;
  // Keyed by path and face index, since one file can hold several faces. A face that failed to
  // open is kept as null, so it is not tried again.
  std::map<std::string, FT_Face> faces;
  float size = 13;

  ~Fonts() {
    // Faces belong to the library and must be released before it.
    for (auto& [path, face] : faces) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
    if (config) FcConfigDestroy(config);
  }

  FT_Face face_for(const std::string& path, int index) {
    const std::string key = path + "#" + std::to_string(index);
    if (auto it = faces.find(key); it != faces.end()) return it->second;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), index, &face) != 0) face = nullptr;
    if (face) {
      // Scalable faces get a pixel height of the rounded size, with width 0 meaning the same as
      // the height. Bitmap-only faces cannot scale, so their first fixed size is selected.
      if (FT_IS_SCALABLE(face)) {
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::lround(size)));
      } else if (face->num_fixed_sizes > 0) {
        FT_Select_Size(face, 0);
      }
    }
    faces[key] = face;
    return face;
  }

  // The monospace face of the weight that holds the character, fontconfig's
  // choice for what the monospace font lacks.
  FT_Face match(char32_t ch, bool bold) {
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcCharSet* cs = FcCharSetCreate();
    FcCharSetAddChar(cs, static_cast<FcChar32>(ch));
    FcPatternAddCharSet(pat, FC_CHARSET, cs);
    // Both substitutions must run before FcFontMatch, which expects a pattern completed by the
    // configuration and the defaults.
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern* found = FcFontMatch(config, pat, &result);
    FT_Face face = nullptr;
    if (found) {
      // The file string belongs to the found pattern, so face_for has to use it before that
      // pattern is destroyed.
      FcChar8* file = nullptr;
      int index = 0;
      FcPatternGetInteger(found, FC_INDEX, 0, &index);
      if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch)
        face = face_for(reinterpret_cast<const char*>(file), index);
      FcPatternDestroy(found);
    }
    FcCharSetDestroy(cs);
    FcPatternDestroy(pat);
    return face;
  }
};

Atlas::Atlas(std::uint32_t requested_side, float font_size, std::uint32_t max_side)
    : fonts_(std::make_unique<Fonts>()), font_size_(font_size) {
  FT_Init_FreeType(&fonts_->library);
  fonts_->config = FcInitLoadConfigAndFonts();
  fonts_->size = font_size;
  // Fallback measures for when no font is found. At size 13 the height is ceil(16.9) = 17, the
  // width 7.8, later rounded up to 8, and the baseline 13.
  cell_height_ = std::ceil(1.3f * font_size);
  cell_width_ = 0.6f * font_size;
  baseline_ = font_size;
  if (FT_Face face = fonts_->match(U'M', false)) {
    hb_font_t* font = hb_ft_font_create_referenced(face);
    hb_buffer_t* buf = hb_buffer_create();
    const std::uint32_t m = U'M';
    hb_buffer_add_utf32(buf, &m, 1, 0, 1);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    unsigned int n = 0;
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    // HarfBuzz advances from a FreeType font are in 1/64 pixel: 512 means 8 pixels.
    if (n > 0) cell_width_ = static_cast<float>(pos[0].x_advance) / 64.0f;
    if (face->size) {
      // The line's baseline: the ascent, centred in the taller line box.
      const float ascent = static_cast<float>(face->size->metrics.ascender) / 64.0f;
      // FreeType gives the descender as a negative number, so its sign is turned. With ascent 12,
      // descent 3 and a cell of 17, the spare 2 pixels are halved and the baseline is 13.
      const float descent = -static_cast<float>(face->size->metrics.descender) / 64.0f;
      baseline_ = ascent + (cell_height_ - (ascent + descent)) / 2.0f;
    }
    hb_buffer_destroy(buf);
    hb_font_destroy(font);
  }
  cell_width_ = std::max(std::ceil(cell_width_), 1.0f);
  baseline_ = std::max(std::ceil(baseline_), 1.0f);
  max_side_ = std::max<std::uint32_t>(max_side, 64);
  // The side is at least 64 and at most max_side_: a request of 1024 under a limit of 512 gives
  // 512.
  const std::uint32_t side = std::min(std::max<std::uint32_t>(requested_side, 64), max_side_);
  width_ = height_ = side;
  pixels_.assign(static_cast<std::size_t>(side) * side, 0);
}

Atlas::~Atlas() = default;

void Atlas::clear() {
  std::fill(pixels_.begin(), pixels_.end(), 0);
  cache_.clear();
  // The pen starts at 1, not 0, so an empty texel row and column border the glyphs and filtering
  // at their edges picks up no neighbour.
  pen_x_ = pen_y_ = 1;
  shelf_height_ = 0;
  dirty = true;
}

std::optional<GlyphInfo> Atlas::glyph(char32_t ch, bool bold) {
  auto [result, info] = lookup(ch, bold);
  // Callers of glyph cannot tell none from full; those who need to retry after a clear use lookup.
  if (result != Lookup::found) return std::nullopt;
  return info;
}

std::pair<Atlas::Lookup, GlyphInfo> Atlas::lookup(char32_t ch, bool bold) {
  const auto key = std::pair{ch, bold};
  if (auto it = cache_.find(key); it != cache_.end())
    return it->second ? std::pair{Lookup::found, *it->second} : std::pair{Lookup::none, GlyphInfo{}};
  auto none = [&] {
    cache_[key] = std::nullopt;
    return std::pair{Lookup::none, GlyphInfo{}};
  };
  if (!drawable(ch)) return none();
  FT_Face face = fonts_->match(ch, bold);
  if (!face) return none();
  hb_font_t* font = hb_ft_font_create_referenced(face);
  hb_buffer_t* buf = hb_buffer_create();
  const std::uint32_t c = ch;
  hb_buffer_add_utf32(buf, &c, 1, 0, 1);
  hb_buffer_guess_segment_properties(buf);
  hb_shape(font, buf, nullptr, 0);
  unsigned int n = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buf, &n);
  std::vector<unsigned> ids;
  // After shaping, codepoint holds a glyph index of this face, no longer a character.
  for (unsigned i = 0; i < n; ++i) ids.push_back(infos[i].codepoint);
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  FT_GlyphSlot slot = nullptr;
  for (unsigned id : ids) {
    // Glyph 0 is the font's box for missing characters, so it counts as no glyph.
    if (id == 0) continue;
    const FT_Int32 flags = FT_LOAD_RENDER | (FT_HAS_COLOR(face) ? FT_LOAD_COLOR : 0);
    // The face has one slot that the next load overwrites, so the loop stops at the first glyph
    // with ink.
    if (FT_Load_Glyph(face, id, flags) == 0 && face->glyph->bitmap.width > 0 && face->glyph->bitmap.rows > 0) {
      slot = face->glyph;
      break;
    }
  }
  if (!slot) return none();
  const FT_Bitmap& bm = slot->bitmap;
  const std::uint32_t w = bm.width, h = bm.rows;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Rows are pitch bytes apart, which can be more than the width needs and can be negative,
    // hence the signed arithmetic.
    const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t v = 0;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        v = row[x];
      } else if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
        // A colour glyph keeps only its alpha, the fourth byte, as coverage.
        v = row[x * 4 + 3];
      } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
        // Eight pixels to a byte, highest bit first: x = 10 reads byte 1 with mask 0x20.
        v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
      }
      image[static_cast<std::size_t>(y) * w + x] = v;
    }
  }
  // A glyph wider than a shelf can hold, or taller than the largest image,
  // is never drawn.
  if (w + 2 > width_ || h + 2 > max_side_) return none();
  // Placement is worked out on copies, so a full result leaves pen, pixels and cache as they were.
  std::uint32_t px = pen_x_, py = pen_y_, shelf = shelf_height_;
  // Example: with width 64, pen 60 and a glyph 8 wide, 60 + 8 + 1 passes 64, so the glyph opens a
  // new shelf at x = 1 below the current one.
  if (px + w + 1 > width_) {
    py += shelf + 1;
    px = 1;
    shelf = 0;
  }
  std::uint32_t new_height = height_;
  while (py + h + 1 > new_height) new_height *= 2;
  if (new_height > max_side_) return {Lookup::full, GlyphInfo{}};
  if (new_height != height_) {
    // The width never changes, so adding zeroed rows at the end leaves every packed glyph where it
    // is.
    pixels_.resize(static_cast<std::size_t>(width_) * new_height, 0);
    height_ = new_height;
  }
  pen_x_ = px + w + 1;
  pen_y_ = py;
  shelf_height_ = std::max(shelf, h);
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(&pixels_[static_cast<std::size_t>(py + y) * width_ + px], &image[static_cast<std::size_t>(y) * w], w);
  dirty = true;
  GlyphInfo info{px, py, w, h, slot->bitmap_left, slot->bitmap_top};
  cache_[key] = info;
  return {Lookup::found, info};
}

Instances build_instances(const zelk_term_core::RenderList& list, Atlas& atlas) {
  Instances out;
  for (const auto& r : list.bg_rects)
    out.solids.push_back({{r.x, r.y, r.w, r.h}, {r.color.r, r.color.g, r.color.b, r.color.a}});
  // The cursor comes after the backgrounds, so it is painted over them.
  if (list.cursor) {
    const auto& r = *list.cursor;
    out.solids.push_back({{r.x, r.y, r.w, r.h}, {r.color.r, r.color.g, r.color.b, r.color.a}});
  }
  // Every glyph of the frame is packed before texture coordinates are taken.
  bool full = false;
  // Growth changes the divisor of v: a glyph at row 512 has v 0.5 in an image 1024 high but 0.25
  // once it is 2048. Coordinates taken before the last lookup could be wrong.
  for (const auto& q : list.glyphs)
    if (atlas.lookup(q.ch, q.bold).first == Atlas::Lookup::full) full = true;
  if (full) {
    atlas.clear();
    // Looked up to warm the atlas; a glyph that cannot fit is drawn blank.
    for (const auto& q : list.glyphs) (void)atlas.lookup(q.ch, q.bold);
  }
  const float W = static_cast<float>(atlas.width()), H = static_cast<float>(atlas.height());
  for (const auto& q : list.glyphs) {
    auto [result, g] = atlas.lookup(q.ch, q.bold);
    if (result != Atlas::Lookup::found) continue;
    // The bitmap's top is measured upwards from the baseline: with q.y 0, baseline 13 and top 9
    // the quad starts at y = 4.
    out.glyphs.push_back({{q.x + static_cast<float>(g.left), q.y + atlas.baseline() - static_cast<float>(g.top),
                           static_cast<float>(g.w), static_cast<float>(g.h)},
                          {static_cast<float>(g.x) / W, static_cast<float>(g.y) / H, static_cast<float>(g.w) / W,
                           static_cast<float>(g.h) / H},
                          {q.color.r, q.color.g, q.color.b, q.color.a}});
  }
  return out;
}

}  // namespace zelk_term_gpu
