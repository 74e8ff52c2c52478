#pragma once

// The drawing libraries' entry points (vector drawing and text layout), loaded on first use.
// Linking them would load them, and the forty-odd libraries they depend on (fonts, shaping,
// glyph rendering, the object system), at the start of every program that holds the graphics
// layer, whether it draws or not; instead the first drawing or text call opens them by their
// sonames (taken from the build) and resolves every function the graphics layer calls into one
// table. Each entry has the type of the library's own declaration, so every call through the
// table is checked against the headers as a direct call would be.
//
// Only the graphics layer's .cpp files include this header (it brings in the library headers).

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "platform/foundation/Result.h"

// Every function of the libraries the graphics layer calls.
#define ZV_DRAWING_FUNCTIONS(X)               \
  X(cairo_clip)                               \
  X(cairo_clip_extents)                       \
  X(cairo_close_path)                         \
  X(cairo_copy_clip_rectangle_list)           \
  X(cairo_copy_path_flat)                     \
  X(cairo_create)                             \
  X(cairo_curve_to)                           \
  X(cairo_destroy)                            \
  X(cairo_fill)                               \
  X(cairo_font_options_create)                \
  X(cairo_font_options_destroy)               \
  X(cairo_font_options_set_hint_metrics)      \
  X(cairo_font_options_set_hint_style)        \
  X(cairo_format_stride_for_width)            \
  X(cairo_get_antialias)                      \
  X(cairo_get_dash_count)                     \
  X(cairo_get_line_cap)                       \
  X(cairo_get_matrix)                         \
  X(cairo_get_operator)                       \
  X(cairo_get_source)                         \
  X(cairo_image_surface_create)               \
  X(cairo_image_surface_create_for_data)      \
  X(cairo_image_surface_get_data)             \
  X(cairo_image_surface_get_height)           \
  X(cairo_image_surface_get_stride)           \
  X(cairo_image_surface_get_width)            \
  X(cairo_in_fill)                            \
  X(cairo_line_to)                            \
  X(cairo_matrix_init)                        \
  X(cairo_move_to)                            \
  X(cairo_new_path)                           \
  X(cairo_paint)                              \
  X(cairo_paint_with_alpha)                   \
  X(cairo_path_destroy)                       \
  X(cairo_path_extents)                       \
  X(cairo_pattern_add_color_stop_rgba)        \
  X(cairo_pattern_create_linear)              \
  X(cairo_pattern_create_radial)              \
  X(cairo_pattern_destroy)                    \
  X(cairo_pattern_set_extend)                 \
  X(cairo_pattern_set_filter)                 \
  X(cairo_pop_group_to_source)                \
  X(cairo_push_group)                         \
  X(cairo_rectangle)                          \
  X(cairo_rectangle_list_destroy)             \
  X(cairo_restore)                            \
  X(cairo_rotate)                             \
  X(cairo_save)                               \
  X(cairo_scale)                              \
  X(cairo_set_dash)                           \
  X(cairo_set_fill_rule)                      \
  X(cairo_set_line_cap)                       \
  X(cairo_set_line_join)                      \
  X(cairo_set_line_width)                     \
  X(cairo_set_operator)                       \
  X(cairo_set_source)                         \
  X(cairo_set_source_rgba)                    \
  X(cairo_set_source_surface)                 \
  X(cairo_stroke)                             \
  X(cairo_surface_destroy)                    \
  X(cairo_surface_flush)                      \
  X(cairo_surface_mark_dirty)                 \
  X(cairo_surface_set_user_data)              \
  X(cairo_surface_status)                     \
  X(cairo_transform)                          \
  X(cairo_translate)                          \
  X(g_object_unref)                           \
  X(pango_cairo_context_set_font_options)     \
  X(pango_cairo_create_layout)                \
  X(pango_cairo_show_layout)                  \
  X(pango_cairo_show_layout_line)             \
  X(pango_cairo_update_context)               \
  X(pango_context_set_round_glyph_positions)  \
  X(pango_font_description_free)              \
  X(pango_font_description_new)               \
  X(pango_font_description_set_absolute_size) \
  X(pango_font_description_set_family)        \
  X(pango_font_description_set_style)         \
  X(pango_font_description_set_weight)        \
  X(pango_layout_context_changed)             \
  X(pango_layout_get_context)                 \
  X(pango_layout_get_extents)                 \
  X(pango_layout_get_iter)                    \
  X(pango_layout_get_line_count)              \
  X(pango_layout_iter_free)                   \
  X(pango_layout_iter_get_baseline)           \
  X(pango_layout_iter_get_line_extents)       \
  X(pango_layout_iter_get_line_readonly)      \
  X(pango_layout_iter_next_line)              \
  X(pango_layout_set_alignment)               \
  X(pango_layout_set_ellipsize)               \
  X(pango_layout_set_font_description)        \
  X(pango_layout_set_height)                  \
  X(pango_layout_set_justify)                 \
  X(pango_layout_set_text)                    \
  X(pango_layout_set_width)                   \
  X(pango_layout_set_wrap)

namespace platform::graphics::detail {

struct DrawingLibrary {
#define ZV_DRAWING_ENTRY(name) decltype(&::name) name = nullptr;
  ZV_DRAWING_FUNCTIONS(ZV_DRAWING_ENTRY)
#undef ZV_DRAWING_ENTRY

  // The sonames of the libraries this build was made against.
  static std::vector<std::string> buildSonames();

  // Opens the libraries and resolves every entry point from them. Fails with an error naming
  // the library that would not open or the function none of them holds. The libraries stay
  // loaded.
  static Result<DrawingLibrary> open(const std::vector<std::string>& sonames);
};

// The loaded entry points, opened on the first call (once per process, whichever thread comes
// first). Drawing cannot go on without them: when they cannot be opened, the process ends with
// a message naming what is missing.
const DrawingLibrary& drawing();

}  // namespace platform::graphics::detail
