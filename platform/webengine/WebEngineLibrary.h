#pragma once

// The page engine's entry points (the browser engine, its toolkit and the object system under
// them), loaded on first use. Linking them would load some hundred libraries at the start of every
// command; instead the first page a command shows opens them by their sonames (taken from the
// build) and resolves every function this module calls into one table. Each entry has the type of
// the library's own declaration, so every call through the table is checked against the headers.
//
// Only this module's .cpp files include this header (it brings in the library headers).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/foundation/Result.h"

#define ZV_WEBENGINE_FUNCTIONS(X)                                   \
  X(cairo_surface_destroy)                                          \
  X(g_bytes_new)                                                    \
  X(g_bytes_unref)                                                  \
  X(g_error_free)                                                   \
  X(g_free)                                                         \
  X(g_get_tmp_dir)                                                  \
  X(g_log_set_writer_func)                                          \
  X(g_main_context_iteration)                                       \
  X(g_object_new)                                                   \
  X(g_object_ref)                                                   \
  X(g_object_unref)                                                 \
  X(g_signal_connect_data)                                          \
  X(g_signal_handlers_disconnect_matched)                           \
  X(g_source_remove)                                                \
  X(g_timeout_add)                                                  \
  X(g_timeout_add_full)                                             \
  X(gdk_display_get_default)                                        \
  X(gdk_display_get_default_seat)                                   \
  X(gdk_event_free)                                                 \
  X(gdk_event_new)                                                  \
  X(gdk_event_set_device)                                           \
  X(gdk_seat_get_pointer)                                           \
  X(gtk_container_add)                                              \
  X(gtk_init_check)                                                 \
  X(gtk_offscreen_window_new)                                       \
  X(gtk_widget_destroy)                                             \
  X(gtk_widget_event)                                               \
  X(gtk_widget_get_window)                                          \
  X(gtk_widget_set_size_request)                                    \
  X(gtk_widget_show_all)                                            \
  X(gtk_window_resize)                                              \
  X(jsc_context_new)                                                \
  X(jsc_value_is_null)                                              \
  X(jsc_value_is_undefined)                                         \
  X(jsc_value_to_string)                                            \
  X(webkit_authentication_request_cancel)                           \
  X(webkit_color_chooser_request_cancel)                            \
  X(webkit_cookie_manager_set_accept_policy)                        \
  X(webkit_file_chooser_request_cancel)                             \
  X(webkit_memory_pressure_settings_free)                           \
  X(webkit_memory_pressure_settings_new)                            \
  X(webkit_memory_pressure_settings_set_kill_threshold)             \
  X(webkit_memory_pressure_settings_set_memory_limit)               \
  X(webkit_memory_pressure_settings_set_poll_interval)              \
  X(webkit_navigation_action_get_mouse_button)                      \
  X(webkit_navigation_action_get_navigation_type)                   \
  X(webkit_navigation_action_get_request)                           \
  X(webkit_navigation_policy_decision_get_navigation_action)        \
  X(webkit_network_proxy_settings_free)                             \
  X(webkit_network_proxy_settings_new)                              \
  X(webkit_option_menu_close)                                       \
  X(webkit_permission_request_deny)                                 \
  X(webkit_permission_state_query_finish)                           \
  X(webkit_policy_decision_ignore)                                  \
  X(webkit_policy_decision_use)                                     \
  X(webkit_response_policy_decision_is_mime_type_supported)         \
  X(webkit_settings_new)                                            \
  X(webkit_settings_set_allow_file_access_from_file_urls)           \
  X(webkit_settings_set_allow_modal_dialogs)                        \
  X(webkit_settings_set_allow_top_navigation_to_data_urls)          \
  X(webkit_settings_set_allow_universal_access_from_file_urls)      \
  X(webkit_settings_set_enable_developer_extras)                    \
  X(webkit_settings_set_enable_fullscreen)                          \
  X(webkit_settings_set_enable_media_stream)                        \
  X(webkit_settings_set_enable_page_cache)                          \
  X(webkit_settings_set_enable_webaudio)                            \
  X(webkit_settings_set_enable_webgl)                               \
  X(webkit_settings_set_enable_webrtc)                              \
  X(webkit_settings_set_hardware_acceleration_policy)               \
  X(webkit_settings_set_javascript_can_access_clipboard)            \
  X(webkit_settings_set_javascript_can_open_windows_automatically)  \
  X(webkit_settings_set_user_agent)                                 \
  X(webkit_uri_request_get_uri)                                     \
  X(webkit_user_content_filter_store_new)                           \
  X(webkit_user_content_filter_store_save)                          \
  X(webkit_user_content_filter_store_save_finish)                   \
  X(webkit_user_content_filter_unref)                               \
  X(webkit_user_content_manager_add_filter)                         \
  X(webkit_user_content_manager_new)                                \
  X(webkit_user_content_manager_remove_all_filters)                 \
  X(webkit_web_context_get_type)                                    \
  X(webkit_web_context_set_sandbox_enabled)                         \
  X(webkit_web_view_evaluate_javascript)                            \
  X(webkit_web_view_evaluate_javascript_finish)                     \
  X(webkit_web_view_get_snapshot)                                   \
  X(webkit_web_view_get_snapshot_finish)                            \
  X(webkit_web_view_get_type)                                       \
  X(webkit_web_view_get_uri)                                        \
  X(webkit_web_view_get_website_data_manager)                       \
  X(webkit_web_view_load_html)                                      \
  X(webkit_web_view_load_uri)                                       \
  X(webkit_web_view_stop_loading)                                   \
  X(webkit_web_view_terminate_web_process)                          \
  X(webkit_website_data_manager_get_cookie_manager)                 \
  X(webkit_website_data_manager_get_type)                           \
  X(webkit_website_data_manager_set_network_proxy_settings)

namespace platform::webengine::detail {

struct WebEngineLibrary {
#define ZV_WEBENGINE_ENTRY(name) decltype(&::name) name = nullptr;
  ZV_WEBENGINE_FUNCTIONS(ZV_WEBENGINE_ENTRY)
#undef ZV_WEBENGINE_ENTRY

  // The toolkit's connection to its display, through the X library under it (typed here, with
  // the connection as an opaque pointer, so that the X headers' macros stay out of this module).
  using DisplayConnection = void;
  using IOErrorHandler = int (*)(DisplayConnection*);
  using IOErrorExitHandler = void (*)(DisplayConnection*, void*);
  DisplayConnection* (*gdk_x11_display_get_xdisplay)(GdkDisplay*) = nullptr;
  IOErrorHandler (*XSetIOErrorHandler)(IOErrorHandler) = nullptr;
  void (*XSetIOErrorExitHandler)(DisplayConnection*, IOErrorExitHandler, void*) = nullptr;

  // The sonames of the libraries this build was made against.
  static std::vector<std::string> buildSonames();

  // Opens the libraries and resolves every entry point from them. Fails with an error naming the
  // library that would not open or the function none of them holds. The libraries stay loaded.
  static Result<WebEngineLibrary> open(const std::vector<std::string>& sonames);
};

}  // namespace platform::webengine::detail
