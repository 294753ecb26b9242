/* The fixture of the stream tests: a module under the harness with its log
 * captured, readers of the slots and link lists, a printable state of all of
 * a module's ports (to show that a refused call changed nothing), and the
 * checks every test ends with: counts agree with the lists, internal links
 * are mutual, and every host list node is given back after tear-down. */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base_module.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"

namespace stream_test {

std::vector<nyx_port *> ports_in(nyx_list *list);

/* Index of the port's slot that holds identity, or -1. */
int slot_index(nyx_port *port, uint32_t identity);
/* The ports listed in the slot that holds identity, in list order. */
std::vector<nyx_port *> links_of(nyx_port *port, uint32_t identity);
/* int_link_count of the slot that holds identity, or -1. */
int32_t link_count(nyx_port *port, uint32_t identity);

std::string printf_string(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Every field reservation and linking may change, of every port of the
 * module, as one comparable text. */
std::string module_state(nyx_module *module);

/* reserved_count matches the held slots, free slots are all zero, each
 * held slot's count matches its list, and every link has its back-link. */
void expect_consistent(nyx_module *module);

/* A host module with only source ports, each made by base_port_create and
 * owned by the module the way base_module_init does it. */
nyx_module *module_with_source_ports_only(const char *name, int count);

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Replaces the module under test (the old one is torn down first). */
    void use_module(std::unique_ptr<ppbase_harness::ModuleHarness> harness);

    ppbase_harness::ModuleHarness &h() { return *harness_; }
    nyx_port *sink(size_t index) const { return harness_->sink_port(index); }
    nyx_port *src(size_t index) const { return harness_->src_port(index); }
    nyx_boolean reserve(nyx_port *port, uint32_t identity, int32_t stream_type = 0,
                        nyx_port_caps *peer_caps = nullptr)
    {
        return harness_->reserve(port, identity, stream_type, peer_caps);
    }
    nyx_boolean release(nyx_port *port, uint32_t identity)
    {
        return harness_->release(port, identity);
    }
    std::vector<std::string> lines() const { return log_.lines(); }

    ppbase_harness::LogCapture log_;

private:
    std::unique_ptr<ppbase_harness::ModuleHarness> harness_;
    int64_t live_nodes_at_start_ = 0;
};

} // namespace stream_test
