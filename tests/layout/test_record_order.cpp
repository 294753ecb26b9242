/* The host records' field order on every target, and on 32-bit targets the
 * host fields' device offsets. Off the device only the mutex differs in size
 * (24 bytes on ARM Linux against 4 on Android), so on an ILP32 target every
 * field before it must sit at its device offset and every field after it
 * exactly that many bytes later. (The own records' order and device layout
 * are asserted by the headers at compile time.) */
#include <gtest/gtest.h>

#include <cstddef>
#include <pthread.h>
#include <vector>

#include "nyx_host.h"

namespace {

struct Field {
    const char *name;
    size_t offset;
    size_t size;
    size_t device_offset;
    bool after_mutex; /* the field follows a pthread_mutex_t */
};

struct Record {
    const char *name;
    std::vector<Field> fields; /* in declaration order */
};

#define HOST(type, field, device_offset)                                                           \
    Field { #field, offsetof(type, field), sizeof(type::field), device_offset, false }
#define HOST_AFTER_MUTEX(type, field, device_offset)                                               \
    Field { #field, offsetof(type, field), sizeof(type::field), device_offset, true }

/* The named fields only; host_reserved_* words are the host's business. */
const std::vector<Record> &host_records()
{
    static const std::vector<Record> records = {
        {"nyx_list",
         {HOST(nyx_list, data, 0x00), HOST(nyx_list, next, 0x08),
          HOST(nyx_list, next_count, 0x0c)}},
        {"nyx_module",
         {HOST(nyx_module, name, 0x10), HOST(nyx_module, module_private, 0x20),
          HOST(nyx_module, src_ports, 0x28), HOST(nyx_module, sink_ports, 0x30),
          HOST(nyx_module, set_mod, 0x44), HOST(nyx_module, query_mod, 0x48),
          HOST(nyx_module, aux_op_1, 0x50), HOST(nyx_module, aux_op_2, 0x54),
          HOST(nyx_module, aux_op_3, 0x58)}},
        {"nyx_port",
         {HOST(nyx_port, parent_list, 0x00), HOST(nyx_port, name, 0x10),
          HOST(nyx_port, refcount, 0x14), HOST(nyx_port, lock, 0x18),
          HOST_AFTER_MUTEX(nyx_port, port_private, 0x20), HOST_AFTER_MUTEX(nyx_port, caps, 0x24),
          HOST_AFTER_MUTEX(nyx_port, direction, 0x34), HOST_AFTER_MUTEX(nyx_port, peer, 0x38),
          HOST_AFTER_MUTEX(nyx_port, event_func, 0x40),
          HOST_AFTER_MUTEX(nyx_port, ext_link_func, 0x48),
          HOST_AFTER_MUTEX(nyx_port, ext_unlink_func, 0x4c),
          HOST_AFTER_MUTEX(nyx_port, check_caps_reserve, 0x54),
          HOST_AFTER_MUTEX(nyx_port, check_caps_unreserve, 0x58)}},
        {"nyx_port_caps",
         {HOST(nyx_port_caps, caps_kind, 0x00), HOST(nyx_port_caps, caps_payload, 0x04)}},
        {"nyx_event",
         {HOST(nyx_event, type, 0x00), HOST(nyx_event, identity, 0x04),
          HOST(nyx_event, direction, 0x08), HOST(nyx_event, module_event_type, 0x0c),
          HOST(nyx_event, module_event_data, 0x14)}},
        {"nyx_stream_info",
         {HOST(nyx_stream_info, identity, 0x00), HOST(nyx_stream_info, stream_type, 0x04)}},
        {"nyx_buf_divert",
         {HOST(nyx_buf_divert, buf_idx, 0x0c), HOST(nyx_buf_divert, frame_id, 0x38),
          HOST(nyx_buf_divert, acked_in_place, 0x54), HOST(nyx_buf_divert, buf_dirty, 0x58)}},
        {"nyx_buf_divert_ack",
         {HOST(nyx_buf_divert_ack, buf_idx, 0x00), HOST(nyx_buf_divert_ack, buf_dirty, 0x04),
          HOST(nyx_buf_divert_ack, frame_id, 0x10)}},
    };
    return records;
}

/* Each field starts at or after the end of the one declared before it. */
void expect_declared_order(const Record &record)
{
    for (size_t i = 1; i < record.fields.size(); ++i) {
        const Field &before = record.fields[i - 1];
        const Field &field = record.fields[i];
        EXPECT_GE(field.offset, before.offset + before.size)
            << record.name << "." << field.name << " must follow " << before.name;
    }
}

TEST(RecordOrder, HostRecordsKeepTheOrderOfTheirNamedFields)
{
    for (const Record &record : host_records())
        expect_declared_order(record);
}

TEST(RecordOrder, OnIlp32HostFieldsSitAtTheirDeviceOffsetsButForTheMutexWidth)
{
    if (sizeof(void *) != 4)
        GTEST_SKIP() << "device offsets hold on 32-bit targets only";
    const size_t mutex_growth = sizeof(pthread_mutex_t) - 4; /* 4 bytes on the device */
    for (const Record &record : host_records()) {
        for (const Field &field : record.fields) {
            const size_t expected = field.device_offset + (field.after_mutex ? mutex_growth : 0);
            EXPECT_EQ(field.offset, expected) << record.name << "." << field.name;
        }
    }
}

} // namespace
