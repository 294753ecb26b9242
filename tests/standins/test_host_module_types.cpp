/* The host's choice of what nyx_module_find_type answers: the stand-in
 * answers as told for an identity with a type and one without, and a
 * module's set_mod leaves the host holding the type it set, whatever the two
 * answers are (the library compares the answer with 1 only). */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nyx_host_actions.h"
#include "ppbase_harness/module_harness.h"

namespace {

struct FindAnswers {
    int32_t found;
    int32_t missing;
};

TEST(HostModuleTypes, FindTypeAnswersAsChosenAndSetModHoldsWhatItSet)
{
    constexpr uint32_t kIdentity = 0x42;
    const FindAnswers cases[] = {{1, 0}, {2, 0}, {-1, 1}, {0, 7}};
    for (const FindAnswers &c : cases) {
        SCOPED_TRACE("found " + std::to_string(c.found) + " missing " + std::to_string(c.missing));
        nyx_host_set_find_type_answers(c.found, c.missing);
        ppbase_harness::ModuleHarness harness("T", ppbase_harness::Peers::None);
        nyx_module *module = harness.module();
        EXPECT_EQ(nyx_module_find_type(module, kIdentity), c.missing);
        uint32_t type = 0;
        for (const uint32_t set : {5u, 9u}) {
            module->set_mod(module, set, kIdentity);
            EXPECT_EQ(nyx_module_find_type(module, kIdentity), c.found);
            ASSERT_EQ(nyx_host_module_type(module, kIdentity, &type), NYX_TRUE);
            EXPECT_EQ(type, set);
        }
    }
    nyx_host_set_find_type_answers(1, 0);
}

} // namespace
