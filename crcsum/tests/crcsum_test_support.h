// The folder of sample files crcsum's tests run in, and the runs each
// platform adds for what only it has.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"

namespace crcsum_test {

namespace fs = std::filesystem;

struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
};

// Files that are no image on this platform (made in `dir`: a FIFO, a link
// to a device; or none, as Windows' devices need no file), with the runs
// that name them.
std::vector<Case> NonImageCases(const fs::path& dir);

class CrcsumCommandLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_holder_ = std::make_unique<quell::testing::TempDir>();
        dir_ = dir_holder_->path("");
        fs::create_directories(dir_ / "dir.old");
        fs::create_directories(dir_ / "folder.bin");
        for (const char* name : {"image.bin", "IMAGE.BIN", "image.Bin", ".bin", "image.bins",
                                 "image", "image.bi", "image.txt", "image.", "dir.old/image"}) {
            Write(name, "abc");
        }
        Write("empty.bin", "");
        Write("full.bin", std::string(65536, '\0'));
        Write("over.bin", std::string(65537, '\0'));
        non_image_cases_ = NonImageCases(dir_);
    }
    static void TearDownTestSuite() { dir_holder_.reset(); }

    static void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    static quell::testing::ProcessResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), CRCSUM_PATH);
        quell::testing::ProcessOptions options;
        options.working_dir = dir_.string();
        // Far beyond what a run takes; it only catches a run that blocks.
        options.timeout = std::chrono::seconds(20);
        return quell::testing::RunProcess(args, options);
    }

    static inline std::unique_ptr<quell::testing::TempDir> dir_holder_;
    static inline fs::path dir_;
    static inline std::vector<Case> non_image_cases_;
};

}  // namespace crcsum_test
