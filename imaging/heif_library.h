// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <libheif/heif.h>

#include <string>

// The libheif functions the HEIF reader calls, as a table of pointers. With
// QUILTORA_HEIF_LOADED (the Linux default) libheif and the HEVC and AV1
// libraries it pulls in are loaded on the first HEIF picture, so starting the
// program and every merge without one do not pay for them; otherwise (the
// Windows build, libheif linked statically) the table points at the linked
// functions.
namespace quiltora::imaging::heif {

#define QUILTORA_HEIF_FUNCTIONS(F)                                                                           \
    F(heif_context_alloc)                                                                                    \
    F(heif_context_free)                                                                                     \
    F(heif_context_read_from_reader)                                                                         \
    F(heif_context_set_maximum_image_size_limit)                                                             \
    F(heif_context_set_max_decoding_threads)                                                                 \
    F(heif_context_get_primary_image_handle)                                                                 \
    F(heif_image_handle_release)                                                                             \
    F(heif_image_handle_get_width)                                                                           \
    F(heif_image_handle_get_height)                                                                          \
    F(heif_image_handle_get_ispe_width)                                                                      \
    F(heif_image_handle_get_ispe_height)                                                                     \
    F(heif_image_handle_has_alpha_channel)                                                                   \
    F(heif_image_handle_get_luma_bits_per_pixel)                                                             \
    F(heif_image_handle_get_number_of_thumbnails)                                                            \
    F(heif_image_handle_get_list_of_thumbnail_IDs)                                                           \
    F(heif_image_handle_get_thumbnail)                                                                       \
    F(heif_image_handle_get_raw_color_profile_size)                                                          \
    F(heif_image_handle_get_raw_color_profile)                                                               \
    F(heif_image_handle_get_nclx_color_profile)                                                              \
    F(heif_nclx_color_profile_free)                                                                          \
    F(heif_decoding_options_alloc)                                                                           \
    F(heif_decoding_options_free)                                                                            \
    F(heif_decode_image)                                                                                     \
    F(heif_image_release)                                                                                    \
    F(heif_image_get_width)                                                                                  \
    F(heif_image_get_height)                                                                                 \
    F(heif_image_get_chroma_format)                                                                          \
    F(heif_image_get_bits_per_pixel_range)                                                                   \
    F(heif_image_get_plane_readonly)

// The functions, each under its own name.
struct Api {
#define QUILTORA_HEIF_POINTER(name) decltype(&::name) name = nullptr;
    QUILTORA_HEIF_FUNCTIONS(QUILTORA_HEIF_POINTER)
#undef QUILTORA_HEIF_POINTER
};

// The table, filled once. When libheif cannot be loaded, or lacks a function,
// returns null and sets `error` to a message naming the library and the
// system's reason.
const Api* api(std::string& error);

} // namespace quiltora::imaging::heif
