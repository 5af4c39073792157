// Which command failed at which address: what an action keeps for the
// front end's hint, next to the log that names neither.

#include <gtest/gtest.h>

#include <optional>
#include <variant>
#include <vector>

#include "common/testing/temp_dir.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/isp.h"
#include "uartprog/tests/recording_sink.h"
#include "uartprog/tests/sim_fixture.h"

namespace quell::uart {
namespace {

using test::fault;
using uartsim::FaultKind;

// The stage failed events of a burn, in order.
std::vector<StageFailed> stage_failures(const test::RecordingSink& sink) {
    std::vector<StageFailed> failures;
    for (const Event& e : sink.events) {
        if (const auto* failed = std::get_if<StageFailed>(&e)) failures.push_back(*failed);
    }
    return failures;
}

// The failed exchange is kept by the programmer and reported, in the one
// stage failed event, by the stage it ended; a get_info that fails ends the
// burn before any stage.
TEST(FailedExchange, ABurnKeepsTheCommandAndAddressThatFailed) {
    struct Case {
        const char* name;
        const char* info;
        uartsim::Fault fault;
        std::optional<FailedExchange> failed;
        std::optional<Stage> failed_stage;
    };
    // 100 bytes from 0: program and read chunks at 0x08, 0x20, 0x40, 0x60,
    // then the head at 0; from 0x2000, pages 0x2000, 0x2800, 0x3000, ...
    const char* from0 = "QUELLARD ISP-V1.0 0000";
    const std::vector<Case> cases = {
        {"get_info", from0, fault(FaultKind::NoReply, ISP_CMD_GET_INFO),
         FailedExchange{ISP_CMD_GET_INFO, 0, ISP_ERR_TIMEOUT}, std::nullopt},
        {"chip erase", from0, fault(FaultKind::WrongHeader, ISP_CMD_ERASE_CHIP),
         FailedExchange{ISP_CMD_ERASE_CHIP, 0, ISP_ERR_HEADER}, Stage::Erase},
        {"third page erase", "QUELLARD ISP 2000", fault(FaultKind::WrongChecksum, 0xAB, 3),
         FailedExchange{ISP_CMD_ERASE_PAGE, 0x3000, ISP_ERR_CHECKSUM}, Stage::Erase},
        {"second program", from0, fault(FaultKind::NoReply, ISP_CMD_PROGRAM, 2),
         FailedExchange{ISP_CMD_PROGRAM, 0x20, ISP_ERR_TIMEOUT}, Stage::Program},
        {"last read", from0, fault(FaultKind::ShortReply, ISP_CMD_READ, 4, 1),
         FailedExchange{ISP_CMD_READ, 0x60, ISP_ERR_TIMEOUT}, Stage::Verify},
        {"head program", from0, fault(FaultKind::WrongHeader, ISP_CMD_PROGRAM, 5),
         FailedExchange{ISP_CMD_PROGRAM, 0, ISP_ERR_HEADER}, Stage::Finalize},
        {"head read", from0, fault(FaultKind::WrongChecksum, ISP_CMD_READ, 5),
         FailedExchange{ISP_CMD_READ, 0, ISP_ERR_CHECKSUM}, Stage::Finalize},
        // Not looked at, so not a failure of the burn.
        {"finish", from0, fault(FaultKind::NoReply, ISP_CMD_FINISH), std::nullopt, std::nullopt},
        // The exchanges all succeeded; the log names the byte.
        {"read-back mismatch", from0, fault(FaultKind::CorruptReadBack, ISP_CMD_READ, 0, 0, 0x30),
         std::nullopt, Stage::Verify},
        {"head read-back mismatch", from0,
         fault(FaultKind::CorruptReadBack, ISP_CMD_READ, 0, 0, 0x03), std::nullopt,
         Stage::Finalize},
    };
    quell::testing::TempDir dir;
    const std::string image = dir.write("image.bin", std::string(100, '\x5A'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uartsim::SimConfig config;
        config.info_text = c.info;
        config.faults = {c.fault};
        test::SimulatedChip chip(config, test::Adapter::InProcess);
        test::RecordingSink sink;
        UartProgrammer programmer(QUELLARD, chip.link(), sink.sinks());
        ASSERT_TRUE(programmer.load_image(image.c_str()));
        (void)programmer.bt_uart_burnClick(chip.port());
        EXPECT_EQ(programmer.failed_exchange(), c.failed);
        std::vector<StageFailed> expected;
        if (c.failed_stage) expected.push_back({*c.failed_stage, c.failed});
        EXPECT_EQ(stage_failures(sink), expected);
        // Nothing of the stage follows its end.
        if (c.failed_stage) {
            const std::vector<Event> stages = sink.stage_events();
            ASSERT_FALSE(stages.empty());
            EXPECT_TRUE(std::holds_alternative<StageFailed>(stages.back()));
        }
    }
}

TEST(FailedExchange, EachActionStartsWithoutTheLastOnesFailure) {
    uartsim::SimConfig config;
    config.faults = {fault(FaultKind::WrongHeader, ISP_CMD_GET_INFO, 1)};
    test::SimulatedChip chip(config, test::Adapter::InProcess);
    test::RecordingSink sink;
    UartProgrammer programmer(QUELLARD, chip.link(), sink.sinks());
    EXPECT_EQ(programmer.bt_get_infoClick(chip.port()), ActionResult::InfoFailed);
    EXPECT_EQ(programmer.failed_exchange(), (FailedExchange{ISP_CMD_GET_INFO, 0, ISP_ERR_HEADER}));
    EXPECT_EQ(programmer.bt_syncClick(chip.port()), ActionResult::Completed);
    EXPECT_EQ(programmer.failed_exchange(), std::nullopt);
}

}  // namespace
}  // namespace quell::uart
