// Loading what is not a regular file, as POSIX has them: a FIFO and links
// to devices.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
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

// A process whose /proc/PID/environ holds `bytes` bytes while its size says
// 0: a regular file whose size at the open says nothing of what a read
// gives, as a file that grows between the two would.
class GrownFile {
public:
    explicit GrownFile(std::size_t bytes)
        : pid_(start_sleeper(bytes)), path_("/proc/" + std::to_string(pid_) + "/environ") {
        // Until the exec has happened the file shows the fork's copy of ours.
        for (int i = 0; i < 5000 && !exec_done(); ++i) usleep(1000);
    }
    ~GrownFile() {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    GrownFile(const GrownFile&) = delete;
    GrownFile& operator=(const GrownFile&) = delete;

    const std::string& path() const { return path_; }

private:
    // A sleeping process whose whole environment is one variable of `bytes`
    // bytes.
    static pid_t start_sleeper(std::size_t bytes) {
        std::string variable = "PADDING=" + std::string(bytes - sizeof "PADDING=", 'x');
        char sleep[] = "/bin/sleep";
        char seconds[] = "60";
        char* argv[] = {sleep, seconds, nullptr};
        char* envp[] = {variable.data(), nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            execve(argv[0], argv, envp);
            _exit(127);
        }
        return pid;
    }

    bool exec_done() const {
        std::ifstream in(path_, std::ios::binary);
        std::string head(8, '\0');
        return in.read(head.data(), 8) && head == "PADDING=";
    }
    pid_t pid_ = -1;
    std::string path_;
};

// The size to judge is what was read, at most the flash and a byte more:
// too large for the QUELLINE, taken whole by the QUELLARD. A refusal keeps
// the image loaded before, as a too large file always did.
TEST(LoadImage, JudgesTheSizeByWhatItReadsNotByTheSizeAtTheOpen) {
    GrownFile grown(40000);
    TempDir dir;
    const std::string good = dir.write("good.bin", "abc");
    struct Case {
        const Part* part;
        bool loads;
    };
    for (const Case c : {Case{&QUELLINE, false}, Case{&QUELLARD, true}}) {
        SCOPED_TRACE(c.part->name);
        Image image;
        RecordingSink sink;
        ASSERT_TRUE(load_image(image, *c.part, good.c_str(), sink.sinks()));
        sink.log.clear();
        EXPECT_EQ(load_image(image, *c.part, grown.path().c_str(), sink.sinks()), c.loads);
        EXPECT_TRUE(sink.boxes.empty());
        if (c.loads) {
            EXPECT_EQ(image.image_len, 40000);
            EXPECT_EQ(sink.field(Field::Size), "40000");
        } else {
            EXPECT_EQ(sink.log, "File size error !!");
            EXPECT_EQ(sink.field(Field::File), "");
            EXPECT_EQ(image.image_len, 3);
            EXPECT_EQ(image.image_buf[3], 0xFF);
        }
    }
}

// A file that opens but cannot be read is no empty image: it is refused
// with the window's words for a file that cannot be loaded, the reason
// kept in the event, and the image loaded before stays.
TEST(LoadImage, AFileThatCannotBeReadIsRefusedWithItsReason) {
    TempDir dir;
    const std::string good = dir.write("good.bin", "abc");
    const std::string unreadable = "/proc/self/mem";
    Image image;
    RecordingSink sink;
    ASSERT_TRUE(load_image(image, QUELLARD, good.c_str(), sink.sinks()));
    sink.log.clear();
    sink.events.clear();
    EXPECT_FALSE(load_image(image, QUELLARD, unreadable.c_str(), sink.sinks()));
    ASSERT_EQ(sink.boxes.size(), 1U);
    EXPECT_EQ(sink.boxes[0].title, "Load Error");
    EXPECT_EQ(sink.boxes[0].text, "Cannot open file: " + unreadable);
    EXPECT_EQ(sink.log, "");
    ASSERT_EQ(sink.events.size(), 2U);
    EXPECT_EQ(std::get<ImageRefused>(sink.events[1]),
              (ImageRefused{unreadable, Refusal::CannotRead, EIO}));
    EXPECT_EQ(image.image_len, 3);
    EXPECT_EQ(sink.field(Field::Size), "3");
}

}  // namespace
}  // namespace quell::uart
