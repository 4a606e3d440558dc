// The file writer: a failure at any point leaves the old file byte for byte
// and nothing beside it; success replaces it whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cli/output_file.h"

namespace korvel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives OutputFile against real files in temporary directories and looks at the contents, names,
// inode and permissions left behind. Most tests go through write_pieces, which writes a list of
// pieces, commits and returns the failure text, or "" on success. System calls reach the writer
// through a FileCalls table, so a test can swap in a write or reserve that fails on demand. Where
// permissions or ownership matter and the tests run as root, the body runs in a forked child under
// another user, which sends its result back through a pipe.
const std::string kOld = "the old content, which must survive\n";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_plain(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Directory order is unspecified, so the names are sorted to make them comparable with a fixed
// list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the XXXXXX in place, so it needs a writable string and not a temporary.
        std::string name = (fs::temp_directory_path() / "korvel-output-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TempDir() {
        // A test may have taken away write permission on the directory; without giving it back,
        // remove_all could not delete the entries.
        fs::permissions(path, fs::perms::owner_all);
        fs::remove_all(path);
    }
};

// Bytes the injected write lets through before it fails; negative: all.
long write_budget = -1;
// Stands in for write() on a disk that fills up. A call larger than the budget is cut short, and
// the next one fails with ENOSPC. With a budget of 4096 and 5000 bytes to write, the first call
// takes 4096 and the attempt at the remaining 904 fails, so the writer must cope with a short
// write first. The function is passed as a plain pointer and can carry no state, which is why the
// budget is a global.
ssize_t budgeted_write(int fd, const void* data, std::size_t size) {
    if (write_budget >= 0 && size > static_cast<std::size_t>(write_budget)) {
        if (write_budget == 0) {
            errno = ENOSPC;
            return -1;
        }
        size = static_cast<std::size_t>(write_budget);
    }
    const ssize_t written = ::write(fd, data, size);
    // Counts the bytes really written, which may be fewer than asked for. A negative budget stays
    // untouched, since it means no limit.
    if (written > 0 && write_budget >= 0) write_budget -= written;
    return written;
}

// Returns the error number instead of setting errno, in the manner of posix_fallocate.
int always_full(int, off_t, off_t) {
    return ENOSPC;
}
int cannot_reserve(int, off_t, off_t) {
    return EOPNOTSUPP;
}

FileCalls with_write(ssize_t (*write)(int, const void*, std::size_t)) {
    FileCalls calls = system_file_calls();
    calls.write = write;
    return calls;
}

// Writes `pieces` through the writer and commits; the failure's text, or
// "" once the file is replaced.
std::string write_pieces(const fs::path& path, const std::vector<std::string>& pieces,
                         FileCalls calls) {
    // The writer is destroyed when this function returns, on failure as on success, so callers see
    // the directory after its cleanup.
    OutputFile file(path.string(), 1s, calls);
    for (const auto& piece : pieces)
        if (!file.write(piece)) return file.failure();
    // Reached only when each piece was taken; a failed write returns above and never commits.
    auto committed = file.commit();
    return committed ? "" : committed.error();
}

// Runs `body` as another user than root, in a child process; what it said.
std::string as_nobody(const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe";
    // The change of user cannot be undone by the process that makes it, hence the child. Test
    // failures recorded in the child would be lost with it, so the body reports through its
    // returned string.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string said = "could not become another user";
        // The group goes first: once the user is no longer root, the process may not change its
        // group. The calls need root, so callers check for that before coming here.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) said = body();
        (void)!::write(channel[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string said;
    char buffer[512];
    // Reads until end of file, which comes only once the write ends are closed in both processes;
    // that is why the parent closed its own copy above.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return said;
}

// Runs `body` where the directory of the file takes no new name: root may
// add to any directory, so as another user then.
std::string in_closed_directory(const fs::path& dir, const std::function<std::string()>& body) {
    // Read and execute for everyone, write for nobody: files inside can still be opened and
    // changed, but no name can be added or removed.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    return ::geteuid() == 0 ? as_nobody(body) : body();
}

TEST(OutputFile, AFailedWriteLeavesTheOldFileAndNothingBesideIt) {
    const std::string kFull = "No space left on device (os error 28)";
    struct Case {
        const char* name;
        bool existing;
        std::vector<std::string> pieces;
        // Bytes let through before the disk is full.
        long budget;
    };
    // The budgets put the failure at different points: before any byte, inside a piece, and
    // exactly between pieces, since "first piece " is 12 bytes long and "new" is 3.
    const Case cases[] = {
        {"the first byte", true, {"new"}, 0},
        {"within a piece", true, {std::string(5000, 'n')}, 4096},
        {"a later piece", true, {"first piece ", "second piece"}, 12},
        {"a longer content past the old size", true, {std::string(100000, 'n')}, 70000},
        {"a new file", false, {"new", "er"}, 3},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path path = dir.path / "out.txt";
        if (c.existing) write_plain(path, kOld);
        write_budget = c.budget;
        EXPECT_EQ(write_pieces(path, c.pieces, with_write(&budgeted_write)), kFull) << c.name;
        // The budget is global, so the limit is lifted before anything else can run into it.
        write_budget = -1;
        if (c.existing) {
            EXPECT_EQ(read_file(path), kOld) << c.name;
            EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.txt"}) << c.name;
        } else {
            // With no earlier file, a failure must leave no partial file under the wanted name
            // either.
            EXPECT_TRUE(names_in(dir.path).empty()) << c.name;
        }
    }
}

TEST(OutputFile, ReplacesWholeKeepingPermissionsButNoSetId) {
    TempDir dir;
    const fs::path path = dir.path / "out.txt";
    write_plain(path, kOld);
    // Set-user-id plus 0751. The check below masks with all mode bits, so it would notice a
    // surviving set-id bit.
    ASSERT_EQ(::chmod(path.c_str(), 04751), 0);
    fs::create_symlink("out.txt", dir.path / "link");

    // Writing goes through the symbolic link: its target must be replaced, while the link itself
    // stays a link.
    OutputFile file((dir.path / "link").string(), 1s);
    ASSERT_TRUE(file.write("new "));
    // A retried download starts again from nothing.
    ASSERT_TRUE(file.restart());
    ASSERT_TRUE(file.write("new content"));
    // Until the commit, the old file is all there is.
    EXPECT_EQ(read_file(path), kOld);
    ASSERT_TRUE(file.commit());

    // Had the restart kept the first piece, this would read "new new content".
    EXPECT_EQ(read_file(path), "new content");
    EXPECT_TRUE(fs::is_symlink(dir.path / "link"));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, fs::perms(0751));
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"link", "out.txt"}));
}

// Replacing a file by a new one would cut it off from its other hard links or change its owner. In
// these cases the writer has to keep the inode, which the test proves by comparing stat results
// from before and after.
TEST(OutputFile, AFileThatCannotBeReplacedByAnotherIsOverwrittenWhereItStands) {
    struct Case {
        const char* name;
        bool other_name;  // a hard link shares the content
        bool root_owned;  // written by another user, who cannot give a file to root
    };
    const Case cases[] = {
        {"a hard-linked file", true, false},
        {"a file of another owner", false, true},
    };
    for (const auto& c : cases) {
        // Only root can create a file owned by root for another user to write to, so this case is
        // skipped otherwise.
        if (c.root_owned && ::geteuid() != 0) continue;
        TempDir dir;
        const fs::path path = dir.path / "out.txt";
        write_plain(path, kOld);
        // Everyone may write, so the other user can open the file. The two set-id bits are there
        // to be lost: the mode expected afterwards is 0666.
        ASSERT_EQ(::chmod(path.c_str(), 06666), 0);
        if (c.other_name) fs::create_hard_link(path, dir.path / "other-name");
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        auto write = [&] { return write_pieces(path, {"new content"}, system_file_calls()); };
        std::string said;
        if (c.root_owned) {
            // Opens the directory to the other user as well, so that ownership of the file is the
            // only thing in the way of a replacement.
            fs::permissions(dir.path, fs::perms::all);
            said = as_nobody(write);
        } else {
            said = write();
        }
        EXPECT_EQ(said, "") << c.name;
        EXPECT_EQ(read_file(path), "new content") << c.name;
        if (c.other_name) {
            // The second name shares the inode, so it shows the new content only if the file was
            // written in place.
            EXPECT_EQ(read_file(dir.path / "other-name"), "new content") << c.name;
        }
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
        EXPECT_EQ(after.st_mode & 07777, 0666u) << c.name;
        EXPECT_EQ(names_in(dir.path).size(), c.other_name ? 2u : 1u) << c.name;
    }
}

// Covers paths that name an open descriptor of this process, directly or through a symbolic link.
// The bytes must go through that descriptor, respecting its append flag or its position, and the
// file behind it must not be swapped for another.
TEST(OutputFile, ANameOfADescriptorItWasGivenIsWrittenThroughIt) {
    using Namer = std::string (*)(int fd, const fs::path& dir);
    const Namer dev_fd = [](int fd, const fs::path&) { return "/dev/fd/" + std::to_string(fd); };
    const Namer proc = [](int fd, const fs::path&) {
        return "/proc/self/fd/" + std::to_string(fd);
    };
    const Namer link = [](int fd, const fs::path& dir) {
        fs::create_symlink("/dev/fd/" + std::to_string(fd), dir / "link");
        return (dir / "link").string();
    };
    FileCalls full = system_file_calls();
    // Even when appending, room is reserved first: the "no room" case expects the log unchanged,
    // without its first piece "N".
    full.reserve = &always_full;
    struct Case {
        const char* name;
        Namer path;
        int flags;  // how the descriptor was opened, beside O_WRONLY
        FileCalls calls;
        std::string expected;  // the file's content afterwards
        std::string failure;
    };
    const std::string kNew = "NEW";
    // For the case without O_APPEND, writing starts at byte 4 and covers three bytes: "the old
    // content" becomes "the NEW content", and the rest stays, so the file is not truncated. The
    // last case differs from the first only by O_CLOEXEC, and that alone gets the descriptor
    // refused.
    const Case cases[] = {
        {"appending, by /dev/fd", dev_fd, O_APPEND, system_file_calls(), kOld + kNew, ""},
        {"appending, by /proc/self/fd", proc, O_APPEND, system_file_calls(), kOld + kNew, ""},
        {"appending, through a link", link, O_APPEND, system_file_calls(), kOld + kNew, ""},
        // Where the descriptor stands: past the 4 bytes someone wrote before.
        {"where it stands", dev_fd, 0, system_file_calls(), "the " + kNew + kOld.substr(7), ""},
        {"no room", dev_fd, O_APPEND, full, kOld, "No space left on device (os error 28)"},
        // The program's own descriptors are not the user's to name.
        {"one of the program's own", dev_fd, O_APPEND | O_CLOEXEC, system_file_calls(), kOld,
         "Bad file descriptor (os error 9)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path path = dir.path / "log";
        write_plain(path, kOld);
        const int fd = ::open(path.c_str(), O_WRONLY | c.flags);
        ASSERT_GE(fd, 0) << c.name;
        // Moves the position off zero. Appending ignores it and still writes at the end.
        ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4) << c.name;
        EXPECT_EQ(write_pieces(c.path(fd, dir.path), {"N", "EW"}, c.calls), c.failure) << c.name;
        ::close(fd);
        EXPECT_EQ(read_file(path), c.expected) << c.name;
        // The file was never replaced: no other file beside it.
        std::vector<std::string> names = names_in(dir.path);
        // One of the namers creates this link itself, so it does not count as a leftover.
        std::erase(names, "link");
        EXPECT_EQ(names, std::vector<std::string>{"log"}) << c.name;
    }
}

// With the directory closed, no new file can be made beside the old one, and the content has to be
// written over it. Reserving the space first is what lets a full disk be reported while the old
// bytes are still whole.
TEST(OutputFile, WithoutRoomBesideItTheSpaceIsTakenBeforeTheOldBytesAreTouched) {
    struct Case {
        const char* name;
        int (*reserve)(int, off_t, off_t);
        std::string content;
        std::string failure;  // "" for success
    };
    // Three times the old 36 bytes, 108 in all, so the file has to grow.
    const std::string longer(3 * kOld.size(), 'L');
    // A reserve that answers ENOSPC stops the write, but EOPNOTSUPP must not: there the content is
    // written without a reservation. The shorter content checks that the file is cut to 5 bytes,
    // with no tail of the old text.
    const Case cases[] = {
        {"no room", &always_full, longer, "No space left on device (os error 28)"},
        {"a file system that cannot reserve", &cannot_reserve, longer, ""},
        {"a shorter content", system_file_calls().reserve, "short", ""},
        {"a longer content", system_file_calls().reserve, longer, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path path = dir.path / "out.txt";
        write_plain(path, kOld);
        // Under root the body runs as another user, who needs write permission on the file itself.
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        fs::create_hard_link(path, dir.path / "other-name");
        const std::string said = in_closed_directory(dir.path, [&] {
            FileCalls calls = system_file_calls();
            calls.reserve = c.reserve;
            return write_pieces(path, {c.content}, calls);
        });
        EXPECT_EQ(said, c.failure) << c.name;
        const std::string expected = c.failure.empty() ? c.content : kOld;
        EXPECT_EQ(read_file(path), expected) << c.name;
        // The file itself was written: its other name sees the same.
        EXPECT_EQ(read_file(dir.path / "other-name"), expected) << c.name;
        EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"other-name", "out.txt"}))
            << c.name;
    }
}

// Paths with no file that could be written must fail with the system's own error text and leave
// the directory as it was.
TEST(OutputFile, RefusesWhatCannotBeReplaced) {
    TempDir dir;
    write_plain(dir.path / "plain", kOld);
    struct Case {
        std::string path;
        std::string failure;
    };
    // A trailing slash asks for a directory, so "missing/" is refused as one although nothing of
    // that name exists. The empty path is reported as not found.
    const Case cases[] = {
        {dir.path.string(), "Is a directory (os error 21)"},
        {(dir.path / "missing/").string(), "Is a directory (os error 21)"},
        {(dir.path / "plain/x").string(), "Not a directory (os error 20)"},
        {(dir.path / "no-such-dir/x").string(), "No such file or directory (os error 2)"},
        {"", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_pieces(c.path, {"new"}, system_file_calls()), c.failure) << c.path;
    }
    EXPECT_EQ(read_file(dir.path / "plain"), kOld);
    // Looked at after all the cases, so a file left behind in this directory by any of them would
    // show here.
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"plain"});
}

}  // namespace
}  // namespace korvel::cli
