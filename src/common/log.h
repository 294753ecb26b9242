/* The one way the library writes a diagnostic: one __android_log_print call
 * at error priority under the tag "orvid-pp", whose format begins with
 * "[ERR] %s:%d, " or "[INFO] %s:%d, " followed by the writing function's name
 * and a fixed line number (the numbers integrators grep device logs for).
 *
 * Line numbers the library chose itself, for refusals that have no line of
 * their own elsewhere ("no port" below: NULL, or without its private record):
 *   base_port_get_stream_data
 *     12   no port
 *   base_module_get_ports_for_identity
 *     35   no module
 *     51   the host could not make the node of the one-element list
 *   base_port_check_sink_port_compatability
 *     58   no source or no sink port (answered 0, incompatible)
 *   base_port_ext_link_func
 *     389  the peer given is the port itself
 *   base_port_fwd_event_to_intlinks
 *     441  no port, or no event
 *   base_port_handle_buf_divert
 *     470  no port, or no event
 *     527  the host could not make the list node for the pending-ack record
 *   base_port_handle_buf_divert_ack
 *     624  no port, or no event
 *     628  the acknowledgement event carries no payload
 *     646  the source slot has no linked sink port
 *   base_port_src_event_func
 *     693  no port, or no event
 *   base_port_sink_event_func
 *     718  no port, or no event
 *   base_port_init_port_data
 *     810  no port
 * Lines that refuse a NULL port elsewhere (69, 230, 293, 380, 403) refuse a
 * port without its private record too. */
#pragma once

extern "C" int __android_log_print(int priority, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

namespace orvid {
constexpr int kLogPriority = 6; /* error, for "[INFO]" lines too */
constexpr const char *kLogTag = "orvid-pp";
} // namespace orvid

/* As from the named function; for shared helpers that log on behalf of one. */
#define BASE_LOG_ERR_AS(function, line, fmt, ...)                                          \
    __android_log_print(orvid::kLogPriority, orvid::kLogTag, "[ERR] %s:%d, " fmt, function, \
                        line, ##__VA_ARGS__)

#define BASE_LOG_ERR(line, fmt, ...) BASE_LOG_ERR_AS(__func__, line, fmt, ##__VA_ARGS__)

#define BASE_LOG_INFO_AS(function, line, fmt, ...)                                          \
    __android_log_print(orvid::kLogPriority, orvid::kLogTag, "[INFO] %s:%d, " fmt, function, \
                        line, ##__VA_ARGS__)

#define BASE_LOG_INFO(line, fmt, ...) BASE_LOG_INFO_AS(__func__, line, fmt, ##__VA_ARGS__)
