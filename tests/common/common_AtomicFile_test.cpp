// AtomicFile: a file is replaced whole with the mode asked for, or left as
// it was, with no temporary file left behind either way.
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "Files.h"
#include "Forked.h"
#include "TempTree.h"

using List = std::vector<std::string>;

namespace {

enum class Before { Nothing, LongerFile, LinkToVictim, Directory, NoParent };

struct Case {
    const char* name;
    Before before;
    std::string bytes;
    mode_t mode;
    AtomicFile::Step failed;
    int error;
};

TEST(AtomicFile, ReplacesTheFileWholeOrLeavesItAsItWas) {
    const std::vector<Case> cases = {
        {"NewFile", Before::Nothing, "4242\n", 0700, AtomicFile::Step::None, 0},
        {"ModeIsNotCutByTheUmask", Before::Nothing, "x", 0666, AtomicFile::Step::None, 0},
        {"ShorterTextReplacesLongerFile", Before::LongerFile, "new\n", 0600, AtomicFile::Step::None, 0},
        {"EmptyText", Before::LongerFile, "", 0644, AtomicFile::Step::None, 0},
        {"PlantedLinkIsReplacedNotFollowed", Before::LinkToVictim, "mine\n", 0600, AtomicFile::Step::None, 0},
        {"DirectoryUnderTheName", Before::Directory, "x", 0644, AtomicFile::Step::Rename, EISDIR},
        {"MissingDirectory", Before::NoParent, "x", 0644, AtomicFile::Step::Create, ENOENT},
    };
    const mode_t oldMask = umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const std::string victim = tree.root() + "/victim";
        Files::write(victim, "precious\n");
        const std::string dir = c.before == Before::NoParent ? tree.tmp() + "/gone" : tree.tmp();
        const std::string target = dir + "/target";
        if (c.before == Before::LongerFile) Files::write(target, std::string(5000, 'o'), 0644);
        if (c.before == Before::LinkToVictim) {
            ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
        }
        if (c.before == Before::Directory) {
            ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        }

        AtomicFile::Outcome out = AtomicFile::write(target, c.bytes, c.mode);

        EXPECT_EQ(out.failed, c.failed);
        EXPECT_EQ(static_cast<bool>(out), c.failed == AtomicFile::Step::None);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(Files::read(victim), "precious\n");
        EXPECT_EQ(Files::list(tree.tmp()), c.before == Before::NoParent ? List{} : List{"target"});
        if (!out) continue;
        struct stat st;
        ASSERT_EQ(lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(Files::read(target), c.bytes);
    }
    umask(oldMask);
}

// As root, permissions do not stop a write, so a file-size limit in a child
// process makes it fail.
TEST(AtomicFile, AFailedWriteKeepsTheOldFile) {
    TempTree tree;
    const std::string target = tree.tmp() + "/target";
    Files::write(target, "old\n");
    Forked child([&]() -> std::string {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        AtomicFile::Outcome out = AtomicFile::write(target, std::string(100000, 'n'), 0644);
        return out.failed == AtomicFile::Step::Write && out.error == EFBIG ? "write failed" : "not reported";
    });
    EXPECT_EQ(child.wait().result, "write failed");
    EXPECT_EQ(Files::read(target), "old\n");
    EXPECT_EQ(Files::list(tree.tmp()), List{"target"});
}

// Links planted under the next temporary names (learnt from the name the
// first write used) are stepped past, never written through.
TEST(AtomicFile, PlantedTemporaryNamesAreNeverWrittenThrough) {
    TempTree tree;
    const std::string victim = tree.root() + "/victim";
    Files::write(victim, "precious\n");
    const std::string target = tree.tmp() + "/Orders.trs";
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tree.tmp().c_str(), IN_CREATE), 0);
    ASSERT_TRUE(AtomicFile::write(target, "first\n", 0644));
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch, buf, sizeof buf);
    close(watch);
    ASSERT_GT(n, 0);
    const std::string used = reinterpret_cast<inotify_event*>(buf)->name;
    EXPECT_EQ(used.find(".trs"), std::string::npos) << used;
    const size_t dash = used.rfind('-');
    ASSERT_NE(dash, std::string::npos) << used;
    const unsigned serial = std::stoul(used.substr(dash + 1));
    for (unsigned next = serial + 1; next <= serial + 10; ++next)
        ASSERT_EQ(symlink(victim.c_str(), (tree.tmp() + "/" + used.substr(0, dash + 1) + std::to_string(next)).c_str()),
                  0);

    ASSERT_TRUE(AtomicFile::write(target, "second\n", 0644));

    EXPECT_EQ(Files::read(victim), "precious\n");
    EXPECT_EQ(Files::read(target), "second\n");
    EXPECT_EQ(Files::list(tree.tmp()).size(), 11u);
}

// Each writer dies at its write (SIGXFSZ past a one-byte limit), after its
// temporary was made and before its rename. The temporaries never read as
// a specification or phase file; removeAbandoned of a target removes that
// target's alone, "a.b" and "a%2eb" included; a name too long to be carried
// leaves a temporary that no target claims.
TEST(AtomicFile, AbandonedTemporariesGoWithTheirOwnTargetOnly) {
    TempTree tree;
    const std::string longName(250, 'n');
    const std::vector<std::string> targets = {"a.b", "a%2eb", "Orders.trs", "7-0.prs", longName};
    for (const std::string& target : targets) {
        Forked writer([&]() -> std::string {
            rlimit limit{1, 1};
            setrlimit(RLIMIT_FSIZE, &limit);
            return AtomicFile::write(tree.tmp() + "/" + target, "xx", 0644) ? "written" : "failed";
        });
        ASSERT_EQ(writer.wait().signal, SIGXFSZ) << target;
    }
    const List left = Files::list(tree.tmp());
    ASSERT_EQ(left.size(), targets.size());
    for (const std::string& name : left) {
        EXPECT_EQ(name.find(".trs"), std::string::npos) << name;
        EXPECT_EQ(name.find(".prs"), std::string::npos) << name;
    }

    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const size_t before = Files::list(tree.tmp()).size();
        const List removed = AtomicFile::removeAbandoned(tree.tmp() + "/" + target);
        EXPECT_EQ(removed.size(), target == longName ? 0u : 1u);
        EXPECT_EQ(Files::list(tree.tmp()).size(), before - removed.size());
    }
    EXPECT_EQ(Files::list(tree.tmp()).size(), 1u);
    EXPECT_TRUE(AtomicFile::write(tree.tmp() + "/" + longName, "long\n", 0644));
    EXPECT_EQ(Files::read(tree.tmp() + "/" + longName), "long\n");
}

}  // namespace
