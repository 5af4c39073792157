// Loading what is not a regular file, as POSIX has them: a FIFO and links
// to devices.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "uartprog/core/image.h"
#include "uartprog/tests/bounded_child.h"
#include "uartprog/tests/recording_sink.h"

namespace quell::uart {
namespace {

using quell::testing::TempDir;
using test::Field;
using test::RecordingSink;
using test::run_bounded;

// What is not a regular file is refused as a file that cannot be opened:
// the open returns at once (a FIFO without a writer), and a device never
// passes for an image of its own size (/dev/zero would read a full flash of
// zeros, /dev/null an empty image).
TEST(LoadImage, RefusesAnythingButARegularFileAsItRefusesAMissingOne) {
    struct Case {
        const char* what;
        std::function<std::string(const TempDir&)> make;  // returns the path to load
    };
    const std::vector<Case> cases = {
        {"a FIFO without a writer",
         [](const TempDir& d) {
             const std::string p = d.path("fifo.bin");
             return mkfifo(p.c_str(), 0600) == 0 ? p : "";
         }},
        {"zero.bin linked to /dev/zero",
         [](const TempDir& d) {
             std::string p = d.path("zero.bin");
             std::filesystem::create_symlink("/dev/zero", p);
             return p;
         }},
        {"zero.bin linked to /dev/null",
         [](const TempDir& d) {
             std::string p = d.path("zero.bin");
             std::filesystem::create_symlink("/dev/null", p);
             return p;
         }},
        {"a directory",
         [](const TempDir& d) {
             std::string p = d.path("folder.bin");
             std::filesystem::create_directory(p);
             return p;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string good = dir.write("good.bin", "abc");
        const std::string bad = c.make(dir);
        ASSERT_FALSE(bad.empty());
        for (const Part* part : {&QUELLARD, &QUELLINE}) {
            SCOPED_TRACE(part->name);
            const auto seen = run_bounded([&] {
                Image image;
                RecordingSink sink;
                if (!load_image(image, *part, good.c_str(), sink.sinks())) return std::string();
                sink.log.clear();
                std::ostringstream out;
                out << "loaded=" << load_image(image, *part, bad.c_str(), sink.sinks()) << "\n";
                for (const auto& box : sink.boxes) out << box.title << ": " << box.text << "\n";
                out << "log=" << sink.log << "\n"
                    << "file=" << sink.field(Field::File) << " size=" << sink.field(Field::Size)
                    << " sum=" << sink.field(Field::Sum) << " len=" << image.image_len << "\n";
                return out.str();
            });
            if (!seen) {
                ADD_FAILURE() << "load_image did not return";
                continue;
            }
            EXPECT_EQ(*seen, "loaded=0\nLoad Error: Cannot open file: " + bad +
                                 "\nlog=\nfile=" + bad + " size=3 sum=F5F0 len=3\n");
        }
    }
}

}  // namespace
}  // namespace quell::uart
