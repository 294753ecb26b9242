/* Learning the host's traverse choices; see host_traverse.h. */
#include "common/host_traverse.h"

#include "nyx_host.h"

namespace orvid {

uint32_t g_traverse_choices = kStopAtFirstZero;

namespace {

struct Probe {
    int32_t answers[2]; /* each element's data is its answer */
    int32_t calls;
};

int32_t probe_answer(void *data, void *user_data)
{
    static_cast<Probe *>(user_data)->calls++;
    return *static_cast<const int32_t *>(data);
}

/* The host's answer over the two elements answering first, then second. */
int32_t traverse_answering(nyx_list *list, Probe *probe, int32_t first, int32_t second)
{
    probe->answers[0] = first;
    probe->answers[1] = second;
    probe->calls = 0;
    return nyx_list_traverse(list, probe_answer, probe);
}

uint32_t fail_rule(bool zero_then_one_succeeds, bool one_then_zero_succeeds)
{
    if (zero_then_one_succeeds)
        return one_then_zero_succeeds ? kFailsOnlyWhenAllZero : kFailsOnLastZero;
    return one_then_zero_succeeds ? kFailsOnFirstZero : kFailsOnAnyZero;
}

} // namespace

bool learn_host_traverse()
{
    Probe probe{};
    nyx_list *one = nyx_list_append(nullptr, &probe.answers[0], nullptr, nullptr);
    if (one == nullptr)
        return false;
    /* The host may move its nodes: only the head each append gives is valid. */
    nyx_list *list = nyx_list_append(one, &probe.answers[1], nullptr, nullptr);
    if (list == nullptr) {
        nyx_list_free_list(one);
        return false;
    }
    const bool zero_then_one = traverse_answering(list, &probe, 0, 1) != 0;
    const bool stops = probe.calls < 2;
    const bool one_then_zero = traverse_answering(list, &probe, 1, 0) != 0;
    const bool empty = nyx_list_traverse(nullptr, probe_answer, &probe) != 0;
    nyx_list_free_list(list);

    const uint32_t choices = (empty ? kEmptySucceeds : 0u) | (stops ? kStopsAtZero : 0u) |
                             fail_rule(zero_then_one, one_then_zero);
    store_field(&g_traverse_choices, choices, Order::relaxed);
    return true;
}

} // namespace orvid
