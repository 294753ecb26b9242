/* Every line the library writes, in one table: the writing function's name,
 * the line number integrators grep device logs for, the level its text shows
 * and the format of what follows "[ERR] function:number, ". Call sites write
 * a line by its name, BASE_LOG(kDivertNoPayload); tests and the log-line
 * reference in docs/ read the same table.
 *
 * Each row becomes a constant of its own type whose write() passes the row's
 * format to __android_log_print as a literal, so the compiler checks the
 * arguments of every call site against it.
 *
 * Rows marked "own" carry numbers the library chose itself, for refusals
 * that have no line of their own elsewhere (a NULL port, or one without its
 * private record, and the like). */
#pragma once

#include <cstddef>
#include <cstdio>

#include "common/log.h"

/* name, level, function, number, format */
#define ORVID_LOG_LINES(X)                                                                         \
    /* Module construction and module operations. */                                               \
    X(kAddPortFailed, ERR, "base_module_add_port", 32, "failed.")                                  \
    X(kCtrlNoMemory, ERR, "base_module_create_ctrl", 121, "failed")                                \
    X(kInitNoName, ERR, "base_module_init", 140, "failed, no name") /* own */                      \
    X(kModuleInit, INFO, "base_module_init", 142, "name=%s")                                       \
    X(kInitNoTraverseProbe, ERR, "base_module_init", 143,                                          \
      "failed, no list node to learn the host's traverse") /* own */                               \
    X(kInitNoHostModule, ERR, "base_module_init", 145, "failed")                                   \
    X(kInitNoCtrl, ERR, "base_module_init", 157, "failed")                                         \
    X(kSetModNoModule, ERR, "base_module_set_mod", 54, "failed")                                   \
    X(kQueryModRefused, ERR, "base_module_query_mod", 70, "failed, module=%p, query_buf=%p")       \
    X(kDeinitPortsLive, ERR, "base_module_deinit", 180,                                            \
      "failed, %d ports made for module %s still have their private record") /* own */             \
    /* Ports. */                                                                                   \
    X(kPortNoName, ERR, "base_port_create", 754, "failed, no name") /* own */                      \
    X(kPortNoHostPort, ERR, "base_port_create", 757, "failed")                                     \
    X(kPortNoMemory, ERR, "base_port_create", 773, "failed")                                       \
    X(kDestroyNoPort, ERR, "base_port_destroy", 795, "failed")                                     \
    X(kDestroyNoPrivate, ERR, "base_port_destroy", 802, "failed")                                  \
    X(kDestroyHoldsStreams, ERR, "base_port_destroy", 805,                                         \
      "failed, port %s still holds %d streams") /* own */                                          \
    X(kDestroyHasPeer, ERR, "base_port_destroy", 807,                                              \
      "failed, port %s still has a peer, %d links")                                                \
    /* own */                                                                                      \
    X(kInitPortDataRefused, ERR, "base_port_init_port_data", 810, "failed, port=%p") /* own */     \
    /* Peer links. */                                                                              \
    X(kExtLinkRefused, ERR, "base_port_ext_link_func", 380, "failed, port=%p, peer=%p")            \
    X(kExtLinkOtherPeer, ERR, "base_port_ext_link_func", 385,                                      \
      "port peer already exists and it's different")                                               \
    X(kExtLinkOwnPeer, ERR, "base_port_ext_link_func", 389,                                        \
      "failed, port %s is its own peer") /* own */                                                 \
    X(kExtUnlinkRefused, ERR, "base_port_ext_unlink_func", 403, "failed, port=%p, peer=%p")        \
    X(kExtUnlinkNoPeer, ERR, "base_port_ext_unlink_func", 410, "no peer for port %s")              \
    X(kExtUnlinkOtherPeer, ERR, "base_port_ext_unlink_func", 416,                                  \
      "linked port %s, trying to unlink %s")                                                       \
    /* Stream slots and internal links. */                                                         \
    X(kStreamDataRefused, ERR, "base_port_get_stream_data", 12, "failed, port=%p") /* own */       \
    X(kPortsForIdentityNoModule, ERR, "base_module_get_ports_for_identity", 35,                    \
      "failed, module=%p") /* own */                                                               \
    X(kPortsForIdentityBadDirection, ERR, "base_module_get_ports_for_identity", 39,                \
      "failed, bad port_direction=%d")                                                             \
    X(kPortsForIdentityNoPorts, ERR, "base_module_get_ports_for_identity", 46, "failed")           \
    X(kPortsForIdentityNoListNode, ERR, "base_module_get_ports_for_identity", 51,                  \
      "failed, no list node") /* own */                                                            \
    X(kCompatibilityRefused, ERR, "base_port_check_sink_port_compatability", 58,                   \
      "failed, src_port=%p, sink_port=%p") /* own */                                               \
    X(kIntLinkRefused, ERR, "base_port_int_link", 69, "failed, src_port=%p, sink_port=%p")         \
    X(kIntLinkWrongDirections, ERR, "base_port_int_link", 72,                                      \
      "failed, src_port %s and sink_port %s are not a source and a sink port") /* own */           \
    X(kIntLinkNoSlot, ERR, "base_port_int_link", 94, "failed")                                     \
    X(kIntLinkFailed, ERR, "base_port_int_link", 121, "failed, src=%s, sink=%s, identity=%x")      \
    X(kLinkedSinkPortsDiffer, ERR, "base_port_get_linked_sink_port", 159,                          \
      "invalid condition, two different sink ports linked to one src port")                        \
    X(kUpdateNoSinkPorts, ERR, "base_port_update_int_links", 185, "failed")                        \
    X(kUpdateLinkedSinkFailed, ERR, "base_port_update_int_links", 200, "failed")                   \
    X(kReserveRefused, ERR, "base_port_check_caps_reserve", 230, "failed")                         \
    X(kReserveNoLinkTable, ERR, "base_port_check_caps_reserve", 236,                               \
      "failed, port %s: no link table free") /* own */                                             \
    X(kUnreserveRefused, ERR, "base_port_check_caps_unreserve", 293, "failed")                     \
    X(kUnreserveNotPresent, ERR, "base_port_check_caps_unreserve", 304, "identity %x not present") \
    X(kUnreserveUnlinkFailed, ERR, "base_port_check_caps_unreserve", 318, "failed")                \
    X(kUnreservePendingAckDropped, INFO, "base_port_check_caps_unreserve", 350,                    \
      "pending ack, identity=%x, frame_id=%d, idx=%d, size:%d\n")                                  \
    X(kUnreserveCountBelowZero, ERR, "base_port_check_caps_unreserve", 363, "failed")              \
    /* Events. */                                                                                  \
    X(kForwardRefused, ERR, "base_port_fwd_event_to_intlinks", 441,                                \
      "failed, port=%p, event=%p") /* own */                                                       \
    X(kForwardNoSlot, ERR, "base_port_fwd_event_to_intlinks", 447, "failed")                       \
    X(kDivertRefused, ERR, "base_port_handle_buf_divert", 470,                                     \
      "failed, port=%p, event=%p") /* own */                                                       \
    X(kDivertNotADivert, ERR, "base_port_handle_buf_divert", 472,                                  \
      "failed, module event %d is not a buffer divert") /* own */                                  \
    X(kDivertNoPayload, ERR, "base_port_handle_buf_divert", 474, "failed")                         \
    X(kDivertAtSourcePort, ERR, "base_port_handle_buf_divert", 478,                                \
      "failed, port %s is a source port") /* own */                                                \
    X(kDivertNoMemory, ERR, "base_port_handle_buf_divert", 523, "malloc failed")                   \
    X(kDivertNoListNode, ERR, "base_port_handle_buf_divert", 527,                                  \
      "failed, no list node") /* own */                                                            \
    X(kAckRefused, ERR, "base_port_handle_buf_divert_ack", 624,                                    \
      "failed, port=%p, event=%p") /* own */                                                       \
    X(kAckNotAnAck, ERR, "base_port_handle_buf_divert_ack", 626,                                   \
      "failed, module event %d is not a divert acknowledgement")                        /* own */  \
    X(kAckNoPayload, ERR, "base_port_handle_buf_divert_ack", 628, "failed, no payload") /* own */  \
    X(kAckNoSlot, ERR, "base_port_handle_buf_divert_ack", 633, "failed")                           \
    X(kAckNoLinkedSink, ERR, "base_port_handle_buf_divert_ack", 646,                               \
      "failed, no linked sink port for identity=%x") /* own */                                     \
    X(kAckUpstreamRefused, ERR, "base_port_handle_buf_divert_ack", 669, "failed")                  \
    X(kAckNotPending, ERR, "base_port_handle_buf_divert_ack", 680,                                 \
      "invalid condition, no ack found in list for identity=%x, frameid=%d")                       \
    X(kAckNotAwaited, ERR, "base_port_handle_buf_divert_ack", 684,                                 \
      "failed, no pending ack awaits this answer, "                                                \
      "identity=%x, frameid=%d, idx=%d, port=%s") /* own */                                        \
    X(kSrcEventRefused, ERR, "base_port_src_event_func", 693,                                      \
      "failed, port=%p, event=%p") /* own */                                                       \
    X(kSrcEventForwardFailed, ERR, "base_port_src_event_func", 698, "failed")                      \
    X(kSrcEventWrongDirection, ERR, "base_port_src_event_func", 703, "invalid")                    \
    X(kSrcEventComesBack, ERR, "base_port_src_event_func", 706,                                    \
      "failed, event type=%d, module event=%d comes back to port %s: the pipeline sends it "       \
      "round in a circle") /* own */                                                               \
    X(kSrcEventTooDeep, ERR, "base_port_src_event_func", 708,                                      \
      "failed, event type=%d, module event=%d at port %s: more than %d events nested on this "     \
      "thread") /* own */                                                                          \
    X(kSinkEventRefused, ERR, "base_port_sink_event_func", 718,                                    \
      "failed, port=%p, event=%p") /* own */                                                       \
    X(kSinkEventForwardFailed, ERR, "base_port_sink_event_func", 723, "failed")                    \
    X(kSinkEventWrongDirection, ERR, "base_port_sink_event_func", 728, "invalid")                  \
    X(kSinkEventComesBack, ERR, "base_port_sink_event_func", 731,                                  \
      "failed, event type=%d, module event=%d comes back to port %s: the pipeline sends it "       \
      "round in a circle") /* own */                                                               \
    X(kSinkEventTooDeep, ERR, "base_port_sink_event_func", 733,                                    \
      "failed, event type=%d, module event=%d at port %s: more than %d events nested on this "     \
      "thread") /* own */

#define ORVID_LOG_PREFIX_ERR "[ERR] %s:%d, "
#define ORVID_LOG_PREFIX_INFO "[INFO] %s:%d, "

namespace orvid {

// The enumerators are spelled exactly as the level tokens of the table, because the row macro uses
// a token twice: pasted onto ORVID_LOG_PREFIX_ to pick the text, and after LogLevel:: to fill the
// row's level field. A further level therefore needs both an enumerator here and a prefix macro of
// the same ending; with either one missing, the rows that use it do not compile. The underlying
// values, 0 and 1, are not log priorities and are not passed to the logger.
enum class LogLevel { ERR, INFO };

/* One row of the table, as data. */
struct LogLine {
    // The name comes from the row as a string literal and not from __func__, so a line keeps its
    // text when the code that writes it is renamed, split or moved into a helper. Being a literal,
    // it lives as long as the program and nobody frees it. The order of the four fields matters:
    // the row macro fills them by position, as function, number, level and format, so moving a
    // field here means changing that initialiser too.
    const char *function;
    // Fixed by the row and unrelated to __LINE__, so editing the source does not shift it;
    // inserting a row must leave the numbers of the others as they are. A number identifies a line
    // only together with the function name: 121 belongs to both base_module_create_ctrl and
    // base_port_int_link. Within one function the rows have different numbers, which is what tells
    // apart lines with the same text, such as the plain "failed" of base_port_update_int_links at
    // 185 and at 200. A new row should keep that so.
    int number;
    // Kept for code that reads the rows as data, for instance through kAll. Neither write() nor
    // print() looks at it: their prefix was already picked from the same token while the macro was
    // expanded. Both come from one token, so this field and the word in brackets cannot disagree
    // for a row made by the table, but changing the field in a copy of a row would not change what
    // is logged.
    LogLevel level;
    // Its conversions cover the call site's arguments alone. For kExtUnlinkNoPeer this is "no peer
    // for port %s", with one argument, while the logged line takes three, the function and the
    // number coming first. Code that formats from this field must therefore put the prefix in
    // front itself, or call print(). write() and print() do not read the field; they use the row's
    // literal directly, which lets the compiler compare it with the arguments.
    const char *format; /* what follows the "[ERR] %s:%d, " prefix */
};

namespace log_lines {

/* write() logs the line; print() formats it as write() would log it, for the
 * tests that compare lines. */
#define ORVID_LOG_LINE_TYPE(name, level, function, number, format)                                 \
    struct name##_line : LogLine {                                                                 \
        template <typename... Args> void write(Args... args) const                                 \
        {                                                                                          \
            __android_log_print(kLogPriority, kLogTag, ORVID_LOG_PREFIX_##level format, function,  \
                                number, args...);                                                  \
        }                                                                                          \
        template <typename... Args> int print(char *out, size_t size, Args... args) const          \
        {                                                                                          \
            return std::snprintf(out, size, ORVID_LOG_PREFIX_##level format, function, number,     \
                                 args...);                                                         \
        }                                                                                          \
    };                                                                                             \
    constexpr name##_line name{{function, number, LogLevel::level, format}};
// Expands the table into one struct and one constexpr object per row, so both prefix macros and
// LogLine must be defined above this point, and kAll, which names the objects, must follow it. The
// outer braces of an object initialise the struct, the inner ones its LogLine base.
// BASE_LOG(kDeinitPortsLive, 2, "cam") calls that row's write(2, "cam") and logs "[ERR]
// base_module_deinit:180, failed, 2 ports made for module cam still have their private record". A
// row without conversions is written with no arguments, the empty pack adding nothing to the call.
// Copying an object into kAll keeps its LogLine fields but loses its write() and print().
ORVID_LOG_LINES(ORVID_LOG_LINE_TYPE)
#undef ORVID_LOG_LINE_TYPE

#define ORVID_LOG_LINE_ROW(name, level, function, number, format) name,
/* Every row, in table order. */
constexpr LogLine kAll[] = {ORVID_LOG_LINES(ORVID_LOG_LINE_ROW)};
#undef ORVID_LOG_LINE_ROW

} // namespace log_lines
} // namespace orvid

/* Writes the named line of the table with its arguments. */
#define BASE_LOG(line, ...) (orvid::log_lines::line).write(__VA_ARGS__)
