// An uploaded specification file is written whole or not at all, and never
// through a symbolic link planted under its name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Files.h"
#include "model/SpecFileWriter.h"
#include "TempTree.h"

namespace {

TEST(SpecFileWriter, WritesTheTextAndLeavesNoTemporaryFile) {
    TempTree tree;
    Files::write(tree.spec() + "/a.trs", "old text that is longer than the new one\n");
    SpecFileWriter::write(tree.spec(), "a.trs", "new\n");
    EXPECT_EQ(Files::read(tree.spec() + "/a.trs"), "new\n");
    EXPECT_EQ(Files::list(tree.spec()), std::vector<std::string>{"a.trs"});
}

TEST(SpecFileWriter, ReplacesALinkInsteadOfWritingThroughIt) {
    TempTree tree;
    const std::string victim = tree.root() + "/victim";
    Files::write(victim, "precious\n");
    ASSERT_EQ(symlink(victim.c_str(), (tree.spec() + "/a.trs").c_str()), 0);

    SpecFileWriter::write(tree.spec(), "a.trs", "upload\n");

    EXPECT_EQ(Files::read(victim), "precious\n");
    struct stat st;
    ASSERT_EQ(lstat((tree.spec() + "/a.trs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Files::read(tree.spec() + "/a.trs"), "upload\n");
}

TEST(SpecFileWriter, AFailedWriteChangesNothingAndIsReported) {
    TempTree tree;
    // A directory under the target name cannot be replaced by a file.
    ASSERT_EQ(mkdir((tree.spec() + "/a.trs").c_str(), 0755), 0);
    EXPECT_THROW(SpecFileWriter::write(tree.spec(), "a.trs", "x\n"), std::runtime_error);
    EXPECT_EQ(Files::list(tree.spec()), std::vector<std::string>{"a.trs"});

    EXPECT_THROW(SpecFileWriter::write(tree.root() + "/missing", "b.trs", "x\n"), std::runtime_error);
}

}  // namespace
