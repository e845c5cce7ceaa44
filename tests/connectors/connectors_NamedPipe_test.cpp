// The FIFO that carries table descriptions from the describing child: what
// it carries, and which existing paths it refuses to use.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Files.h"
#include "NamedPipe.h"
#include "TempTree.h"
#include "WorkingDirectory.h"

namespace {

using Map = std::map<std::string, std::string>;

// A map goes through whole: empty values, a value that is the end marker
// itself, and keys in any order.
TEST(NamedPipe, CarriesAMapWholeFromChildToParent) {
    TempTree tree;
    WorkingDirectory cwd(tree.work());
    const Map sent = {{"sysIndex", "True"}, {"TABLE_NAME0", "T"}, {"empty", ""}, {"eot", "\x04"}, {"T0Scale", "-127"}};
    NamedPipe reader("pipe0001", 0666, NamedPipe::Read);
    ASSERT_EQ(0, reader.open());
    EXPECT_EQ(0600, Files::mode(tree.work() + "/pipe0001"));
    pid_t child = fork();
    if (child == 0) {
        try {
            NamedPipe writer("pipe0001", 0620, NamedPipe::Write);
            writer << sent;
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    reader.watchWriter(child);
    Map received = {{"kept", "yes"}};
    reader >> received;
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(0, WEXITSTATUS(status));
    Map expected = sent;
    expected["kept"] = "yes";
    EXPECT_EQ(expected, received);
    reader.rmPipe();
    EXPECT_FALSE(Files::exists(tree.work() + "/pipe0001"));
}

// A writer that ends without writing does not leave the reader waiting.
TEST(NamedPipe, ReaderReturnsWhenTheWriterDiesSilently) {
    TempTree tree;
    WorkingDirectory cwd(tree.work());
    NamedPipe reader("pipe0001", 0666, NamedPipe::Read);
    ASSERT_EQ(0, reader.open());
    pid_t child = fork();
    if (child == 0) _exit(3);
    reader.watchWriter(child);
    Map m = {{"TABLE_NAME0", "T"}};
    testing::internal::CaptureStderr();
    reader >> m;
    std::string log = testing::internal::GetCapturedStderr();
    waitpid(child, nullptr, 0);
    EXPECT_EQ((Map{{"TABLE_NAME0", "T"}}), m);
    EXPECT_NE(std::string::npos, log.find("WARNING: missing EOT char")) << log;
}

struct ExistingPath {
    const char* what;
    void (*make)(const std::string& path);
    bool usable;
};

// An existing path is used only when it is a FIFO of ours; anything else
// fails and is left as it was.
TEST(NamedPipe, UsesAnExistingPathOnlyWhenItIsOurFifo) {
    const std::vector<ExistingPath> cases = {
        {"stale FIFO of ours, too wide", [](const std::string& p) { mkfifo(p.c_str(), 0666); }, true},
        {"regular file", [](const std::string& p) { Files::write(p, "keep me"); }, false},
        {"symbolic link to a FIFO",
         [](const std::string& p) {
             mkfifo((p + ".target").c_str(), 0600);
             symlink((p + ".target").c_str(), p.c_str());
         },
         false},
        {"FIFO of another user",
         [](const std::string& p) {
             mkfifo(p.c_str(), 0600);
             chown(p.c_str(), 65534, 65534);
         },
         false},
    };
    for (const ExistingPath& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        std::string path = tree.work() + "/pipe0001";
        c.make(path);
        struct stat before {};
        lstat(path.c_str(), &before);
        testing::internal::CaptureStderr();
        NamedPipe reader(path, 0666, NamedPipe::Read);
        int opened = reader.open();
        std::string log = testing::internal::GetCapturedStderr();
        if (c.usable) {
            EXPECT_EQ(0, opened);
            EXPECT_FALSE(reader.errorState());
            EXPECT_NE(std::string::npos, log.find("Note: pipe >" + path + "< exists")) << log;
            EXPECT_EQ(0600, Files::mode(path));
        } else {
            EXPECT_EQ(1, opened);
            EXPECT_TRUE(reader.errorState());
            struct stat after {};
            ASSERT_EQ(0, lstat(path.c_str(), &after));
            EXPECT_EQ(before.st_mode, after.st_mode);
            EXPECT_EQ(before.st_uid, after.st_uid);
            reader.rmPipe();
            EXPECT_EQ(0, lstat(path.c_str(), &after)) << "a path that is not ours was removed";
        }
    }
}

}  // namespace
