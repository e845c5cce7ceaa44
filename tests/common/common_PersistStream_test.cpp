// PersistStream against byte fixtures written out by hand: the three
// layouts both ways, damaged files, file modes, and writes that fail.
#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files.h"
#include "Forked.h"
#include "PersistStream.h"
#include "TempTree.h"

using namespace std::string_literals;
using Map = std::map<std::string, std::string>;
using List = std::vector<std::string>;
using Params = std::map<std::string, ServletParamInfo>;

namespace {

// The display flag set to false marks a value that must stay out of the logged lines, as the
// hidden-value test checks; every other case leaves it true.
ServletParamInfo param(bool set, const std::string& value, bool display = true) {
    ServletParamInfo p;
    p.set = set;
    p.value = value;
    p.display = display;
    return p;
}

// Only the stored members take part: the rest comes from declarations.
std::map<std::string, std::pair<bool, std::string>> stored(const Params& ps) {
    std::map<std::string, std::pair<bool, std::string>> out;
    // Keyed by name, so two maps compare equal on set and value alone; for example {dir: set,
    // "/in"} becomes {dir: (true, "/in")}, whatever its size, allow or options.
    for (const auto& [name, p] : ps) out[name] = {p.set, p.value};
    return out;
}

template <typename Container>
std::string writeBytes(const std::string& file, const Container& c) {
    {
        // The stream lives in its own block so it is closed and gone before the file is read back,
        // and the read sees only what the store committed.
        PersistStream out(file, std::ios::out);
        out << c;
        out.close();
    }
    return Files::read(file);
}

template <typename Container>
Container readBytes(const std::string& file, const std::string& bytes, Container c = {}) {
    // The fixture bytes replace the file's whole content, including anything a write in the same
    // test left there.
    Files::write(file, bytes);
    PersistStream in(file, std::ios::in);
    in >> c;
    return c;
}

// Records of these lengths must come back as one string of the full length, neither cut nor split
// into several records.
const std::string longValue(100000, 'v');
const std::string value510(510, 'w');

// Each test gets a fresh temporary tree, so the file listings in the tests below see only what
// that test made.
class PersistStreamTest : public testing::Test {
protected:
    TempTree tree;
    std::string file(const std::string& name = "store") { return tree.tmp() + "/" + name; }
};

}  // namespace

// Both ways: the container is written as exactly these bytes, and these
// bytes read back as the container.
struct ListCase {
    const char* name;
    List list;
    // The expected file content: each element is followed by one zero byte, so an empty element
    // shows up as a zero right after the previous one.
    std::string bytes;
};

// Test names show the case's name, not its bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
struct MapCase {
    const char* name;
    Map map;
    // Pairs are laid out as key, zero, value, zero, in the map's key order.
    std::string bytes;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }
struct ParamCase {
    const char* name;
    Params params;
    // Each entry is its name and a zero, then one flag digit ('1' set, '0' unset) joined directly
    // to the value, then a zero; {dir: set, "/in"} gives "dir\0" then "1/in\0".
    std::string bytes;
};

void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

// The three suites share the fixture, so every case runs in a tree of its own.
class PersistStreamLists : public PersistStreamTest, public testing::WithParamInterface<ListCase> {};
class PersistStreamMaps : public PersistStreamTest, public testing::WithParamInterface<MapCase> {};
class PersistStreamParams : public PersistStreamTest, public testing::WithParamInterface<ParamCase> {};

TEST_P(PersistStreamLists, BytesBothWays) {
    // The read uses the fixture bytes, not what the write produced, so each direction is checked
    // on its own.
    EXPECT_EQ(writeBytes(file(), GetParam().list), GetParam().bytes);
    EXPECT_EQ(readBytes<List>(file(), GetParam().bytes), GetParam().list);
}

TEST_P(PersistStreamMaps, BytesBothWays) {
    EXPECT_EQ(writeBytes(file(), GetParam().map), GetParam().bytes);
    EXPECT_EQ(readBytes<Map>(file(), GetParam().bytes), GetParam().map);
}

TEST_P(PersistStreamParams, BytesBothWays) {
    // Parameter streams log what they write and read to standard error; capturing it keeps that
    // out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(writeBytes(file(), GetParam().params), GetParam().bytes);
    EXPECT_EQ(stored(readBytes<Params>(file(), GetParam().bytes)), stored(GetParam().params));
    testing::internal::GetCapturedStderr();
}

// "a c" shows a space is not a separator, and {"b", "", ...} gives two zeros in a row for the
// empty element.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersistStreamLists,
    testing::Values(ListCase{"Empty", {}, ""}, ListCase{"InOrderWithEmptyString", {"b", "", "a c"}, "b\0\0a c\0"s},
                    ListCase{"Record510", {value510, "x"}, value510 + "\0x\0"s},
                    ListCase{"Record100000", {"a", longValue, "z"}, "a\0"s + longValue + "\0z\0"s}),
    [](const testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// std::map orders keys by byte, so "B" comes before "a" and "b" in the file. The literals are
// split after each "\0" because a digit right after it would otherwise be read as part of an octal
// escape.
INSTANTIATE_TEST_SUITE_P(Cases, PersistStreamMaps,
                         testing::Values(MapCase{"Empty", {}, ""},
                                         MapCase{"ByteWiseKeyOrder",
                                                 {{"b", "2"}, {"B", ""}, {"a", "1"}},
                                                 "B\0\0a\0"
                                                 "1\0b\0"
                                                 "2\0"s},
                                         MapCase{"PhaseWithLongData",
                                                 {{"Data", longValue}, {"sysTransName", "T"}},
                                                 "Data\0"s + longValue + "\0sysTransName\0T\0"s}),
                         [](const testing::TestParamInfo<MapCase>& info) { return info.param.name; });

// "18080" holds the flag '1' followed by the value "8080", so the reader must take exactly one
// byte as the flag. An unset entry still stores its value, as "0x" shows.
INSTANTIATE_TEST_SUITE_P(Cases, PersistStreamParams,
                         testing::Values(ParamCase{"Empty", {}, ""},
                                         ParamCase{"SetAndUnset",
                                                   {{"dir", param(true, "/in")}, {"mode", param(false, "")}},
                                                   "dir\0"
                                                   "1/in\0mode\0"
                                                   "0\0"s},
                                         ParamCase{"ValueBeginningWithADigit",
                                                   {{"port", param(true, "8080")}},
                                                   "port\0"
                                                   "18080\0"s},
                                         ParamCase{"LongValueAndLaterEntry",
                                                   {{"a", param(true, longValue)}, {"b", param(false, "x")}},
                                                   "a\0"
                                                   "1"s +
                                                       longValue +
                                                       "\0b\0"
                                                       "0x\0"s}),
                         [](const testing::TestParamInfo<ParamCase>& info) { return info.param.name; });

// Reading damaged or foreign files: what is added to a container that
// already holds other entries.
TEST_F(PersistStreamTest, ReadsDamagedFilesAsFarAsTheyGo) {
    // The list starts as {"kept"}: read records are added after it, and a last piece with no
    // closing zero is dropped.
    struct {
        const char* name;
        std::string bytes;
        List expected;
    } lists[] = {
        {"LastPieceWithoutZeroIgnored", "a\0b"s, {"kept", "a"}},
        {"EmptyFile", "", {"kept"}},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readBytes<List>(file(), c.bytes, {"kept"}), c.expected);
    }

    // The map starts as {old: 1}: a key with nothing after it gets an empty value, a value with no
    // closing zero is still taken, a key with no closing zero is dropped, and a key read again
    // replaces the old value.
    struct {
        const char* name;
        std::string bytes;
        Map expected;
    } maps[] = {
        {"KeyAtEndGetsEmptyValue", "k\0"s, {{"k", ""}, {"old", "1"}}},
        {"UnterminatedValueIsTaken", "k\0v"s, {{"k", "v"}, {"old", "1"}}},
        {"UnterminatedKeyIgnored", "k\0v\0x"s, {{"k", "v"}, {"old", "1"}}},
        {"ExistingKeyOverwritten",
         "old\0"
         "2\0"s,
         {{"old", "2"}}},
        {"EmptyFileKeepsAll", "", {{"old", "1"}}},
    };
    for (const auto& c : maps) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readBytes<Map>(file(), c.bytes, {{"old", "1"}}), c.expected);
    }

    // A flag other than '0' or '1' stops reading, so "c" is never added although its own record is
    // sound; an empty record after a name also stops reading, so "b" is lost there too.
    struct {
        const char* name;
        std::string bytes;
        std::map<std::string, std::pair<bool, std::string>> expected;
    } params[] = {
        {"BadFlagEndsReading",
         "a\0"
         "1x\0b\0"
         "2y\0c\0"
         "1z\0"s,
         {{"a", {true, "x"}}, {"old", {false, "o"}}}},
        {"NameAtEndAddsNothing", "a\0"s, {{"old", {false, "o"}}}},
        {"UnterminatedValueIsTaken",
         "a\0"
         "1v"s,
         {{"a", {true, "v"}}, {"old", {false, "o"}}}},
        {"EmptyValueRecordEndsReading",
         "a\0\0b\0"
         "1y\0"s,
         {{"old", {false, "o"}}}},
    };
    for (const auto& c : params) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(stored(readBytes<Params>(file(), c.bytes, {{"old", param(false, "o")}})), c.expected);
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(PersistStreamTest, ReadingAParameterKeepsItsDeclaration) {
    ServletParamInfo declared = param(false, "", true);
    // Declared details that the file does not store; they must survive the read unchanged.
    declared.size = 64;
    declared.allow = "[a-z]*";
    declared.options = {"x", "y"};
    testing::internal::CaptureStderr();
    // "dir" is declared and gets its set flag and value from the file; "extra" is not declared and
    // is added as a new entry.
    Params ps = readBytes<Params>(file(),
                                  "dir\0"
                                  "1/in\0extra\0"
                                  "0e\0"s,
                                  {{"dir", declared}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ps.at("dir").set);
    EXPECT_EQ(ps.at("dir").value, "/in");
    EXPECT_EQ(ps.at("dir").size, 64);
    EXPECT_EQ(ps.at("dir").allow, "[a-z]*");
    EXPECT_EQ(ps.at("dir").options, (List{"x", "y"}));
    EXPECT_EQ(ps.at("extra").value, "e");
    // The read log opens with a line of 41 dashes, followed by one line each for the name, the
    // flag and the value.
    EXPECT_NE(
        err.find(std::string(41, '-') + "\nReading ParamName: dir\nReading Set      : 1\nReading Value    : /in\n"),
        std::string::npos)
        << err;
}

TEST_F(PersistStreamTest, HiddenParameterValuesNeverReachTheLog) {
    // Only "password" has display turned off; "user" shows that the values of other parameters are
    // still logged.
    Params ps{{"password", param(true, "s3cr3t-value", false)}, {"user", param(true, "scott", true)}};
    testing::internal::CaptureStderr();
    writeBytes(file(), ps);
    // The declaration passed in also has display off, so the read log is kept free of the value as
    // well as the write log.
    Params back = readBytes<Params>(file(), Files::read(file()), {{"password", param(false, "", false)}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(back.at("password").value, "s3cr3t-value");
    EXPECT_EQ(err.find("s3cr3t-value"), std::string::npos) << err;
    EXPECT_NE(err.find("Writing ParamName: password\nWriting Set      : 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Writing Value    : scott\n"), std::string::npos) << err;
}

TEST_F(PersistStreamTest, ParameterFilesAreOwnerOnly) {
    struct {
        const char* name;
        int before;  // -1: no file yet
    } cases[] = {{"NewFile", -1}, {"WasWorldReadable", 0644}, {"WasWorldWritable", 0666}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string f = file(std::string(c.name) + ".cfg");
        if (c.before >= 0)
            Files::write(f,
                         "old\0"
                         "1v\0"s,
                         static_cast<mode_t>(c.before));
        testing::internal::CaptureStderr();
        writeBytes(f, Params{{"p", param(true, "v")}});
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Files::mode(f), 0600);
    }
}

TEST_F(PersistStreamTest, WritingReplacesTheWholeFile) {
    // A file of 5000 bytes shrinks to the two new bytes, and an empty list leaves an empty file
    // with none of the old content.
    Files::write(file(), std::string(5000, 'x'));
    EXPECT_EQ(writeBytes(file(), List{"a"}), "a\0"s);
    EXPECT_EQ(writeBytes(file(), List{}), "");
}

// A store that must not replace anything keeps the file already under its
// name, byte for byte, fails with the store's message, and leaves no
// temporary file; under a free name it writes as usual.
TEST_F(PersistStreamTest, KeepingStoreNeverReplacesAFile) {
    Files::write(file(), "old\0"s);
    try {
        PersistStream out(file(), std::ios::out, PersistStream::Existing::Keep);
        out << List{"new"};
        out.close();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // This message carries the system's text for "file exists" after the path.
        EXPECT_EQ(std::string(e.what()),
                  "PersistStream::PersistStream() - failed to open " + file() + ": " + std::strerror(EEXIST));
    }
    EXPECT_EQ(Files::read(file()), "old\0"s);
    // One file left means the attempt left no temporary file beside the old one.
    EXPECT_EQ(Files::list(tree.tmp()).size(), 1u);

    PersistStream fresh(file("fresh"), std::ios::out, PersistStream::Existing::Keep);
    fresh << List{"a"};
    fresh.close();
    EXPECT_EQ(Files::read(file("fresh")), "a\0"s);
    // The second file is the new one; again no temporary file is left behind.
    EXPECT_EQ(Files::list(tree.tmp()).size(), 2u);
}

TEST_F(PersistStreamTest, DestructionCommitsAnUnclosedStore) {
    {
        PersistStream out(file(), std::ios::out);
        // No close call: leaving the block must still produce the committed file.
        out << Map{{"k", "v"}};
    }
    EXPECT_EQ(Files::read(file()), "k\0v\0"s);
}

TEST_F(PersistStreamTest, MissingFilesThrowWithTheirName) {
    std::string missing = file("missing");
    std::string noDir = tree.tmp() + "/no-such-dir/f";
    struct {
        const char* name;
        std::string path;
        std::ios::openmode mode;
    } cases[] = {{"ReadMissingFile", missing, std::ios::in}, {"WriteIntoMissingDirectory", noDir, std::ios::out}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            PersistStream p(c.path, c.mode);
            p << List{"x"};
            p.close();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // Unlike the keeping store's failure, this message ends at the path, with no system
            // error text.
            EXPECT_EQ(std::string(e.what()), "PersistStream::PersistStream() - failed to open " + c.path);
        }
    }
}

// A write that the file system refuses throws, leaves the old file as it
// was and leaves no temporary file behind. As root, permissions do not stop
// a write, so a file-size limit in a child process makes it fail.
TEST_F(PersistStreamTest, FailingWriteThrowsAndKeepsTheOldFile) {
    std::string f = file("ConsoleParameters");
    Files::write(f, "old\0content\0"s);
    Forked child(
        [&]() -> std::string {
            // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing
            // the child.
            signal(SIGXFSZ, SIG_IGN);
            // 4096 bytes is far below the 100000-byte record, so the write cannot finish.
            rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                PersistStream out(f, std::ios::out);
                out << Map{{"Data", longValue}};
                out.close();
                return "no exception";
            } catch (const std::runtime_error& e) {
                return "threw";
            }
        },
        true);
    Forked::Outcome o = child.wait();
    EXPECT_EQ(o.result, "threw") << o.err;
    EXPECT_EQ(Files::read(f), "old\0content\0"s);
    // Only the original file is left: the partly written temporary file was removed.
    EXPECT_EQ(Files::list(tree.tmp()), (List{"ConsoleParameters"}));
}

TEST_F(PersistStreamTest, RenameOntoADirectoryThrowsAndCleansUp) {
    std::string dir = file("taken");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // The temporary file can be written, but renaming it over a directory fails, so the error
    // comes at commit.
    EXPECT_THROW(
        {
            PersistStream out(dir, std::ios::out);
            out << List{"x"};
            out.close();
        },
        std::runtime_error);
    // The directory is all that remains; the temporary file was removed.
    EXPECT_EQ(Files::list(tree.tmp()), (List{"taken"}));
}

// Specification files (".trs") and phase files (".prs") are found by their
// names, so a temporary file must never look like one; the target appears
// only by the final rename.
TEST_F(PersistStreamTest, TemporaryNamesNeverLookLikeSpecOrPhaseFiles) {
    // Non-blocking, so the read loop ends once the queued events are drained.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_CREATE reports every file made in the directory, temporary ones included; IN_MOVED_TO
    // reports the names that renames produce.
    ASSERT_GE(inotify_add_watch(watch, tree.tmp().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    writeBytes(file("Orders.trs"), List{"transaction"});
    writeBytes(file("17-4242-0.prs"), Map{{"sysTransName", "T"}});
    List created, renamedTo;
    // Aligned so the cast at the start of the buffer gives a properly aligned event.
    alignas(inotify_event) char buf[65536];
    ssize_t n;
    while ((n = read(watch, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            (e->mask & IN_CREATE ? created : renamedTo).push_back(e->len ? e->name : "");
            // Events vary in length: each header is followed by len bytes of name, padding
            // included.
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(watch);
    // Had a target been created under its own name, it would show up here with its suffix and
    // fail.
    for (const std::string& name : created) {
        EXPECT_EQ(name.find(".trs"), std::string::npos) << name;
        EXPECT_EQ(name.find(".prs"), std::string::npos) << name;
    }
    // Each target appears by exactly one rename, in the order the two stores were written.
    EXPECT_EQ(renamedTo, (List{"Orders.trs", "17-4242-0.prs"}));
    EXPECT_EQ(Files::list(tree.tmp()), (List{"17-4242-0.prs", "Orders.trs"}));
}
