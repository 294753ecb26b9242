/* The rules the library's records keep between calls, checked over a whole
 * module and reported as readable texts, so that a GoogleTest test can print
 * them and a fuzz target can abort on them. Shared by the stress tests and
 * the fuzzer. The records are read without locks: call only while no other
 * thread uses the module. */
#pragma once

#include <string>
#include <vector>

#include "base_module.h"

namespace ppbase_checks {

/* One text per broken rule; empty when these all hold: the control record's
 * counts equal the lengths of the module's port lists, and every listed port
 * is of its list's direction and has the module first in its parent list;
 * and on every port:
 *  - reserved_count is the number of slots with a stream record;
 *  - a free slot has no links; a held slot's int_link_count is its list's
 *    length, with no port listed twice;
 *  - every linked port is a port of the same module, of the other
 *    direction, holding the same identity and listing this port back;
 *  - a source port is linked to one sink port at most, over all its slots;
 *  - pending_ack_count is the length of pending_acks, every listed record
 *    still owes at least one acknowledgement, and only sink ports that hold
 *    a stream list any (the last stream's release drops them). */
std::vector<std::string> record_violations(nyx_module *module);

/* Every port of the module: source ports, then sink ports, in list order. */
std::vector<nyx_port *> module_ports(nyx_module *module);

/* Pending-ack records listed over all of the module's ports. */
int32_t pending_acks_in(nyx_module *module);

} // namespace ppbase_checks
