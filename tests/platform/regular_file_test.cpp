// Whole files read only when they are regular files of bounded size: other
// things under a file's name (FIFOs, devices, folders) are refused without
// blocking or reading, and a file longer than the limit is refused also
// when its recorded size says otherwise.
#include "platform/regular_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using kestrane::platform::readRegularFile;

TEST(RegularFile, ReadsOnlyRegularFilesWithinTheLimit)
{
    const auto folder = std::filesystem::temp_directory_path() / ("regular_file_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    constexpr std::size_t limit = 1000;
    const auto write = [&](const char* name, std::size_t size) {
        std::ofstream(folder / name, std::ios::binary) << std::string(size, 'k');
        return folder / name;
    };
    const auto full = write("full", limit);
    write("over", limit + 1);
    write("empty", 0);
    std::filesystem::create_symlink(full, folder / "link");
    std::filesystem::create_symlink(folder / "missing", folder / "dangling");
    std::filesystem::create_symlink("/dev/zero", folder / "zero");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);

    for (const char* name : {"full", "link"}) {
        const auto bytes = readRegularFile(folder / name, limit);
        ASSERT_TRUE(bytes) << name;
        EXPECT_EQ(*bytes, std::vector<std::uint8_t>(limit, 'k')) << name;
    }
    ASSERT_TRUE(readRegularFile(folder / "empty", limit));
    EXPECT_TRUE(readRegularFile(folder / "empty", limit)->empty());
    for (const char* name : {"over", "dangling", "zero", "fifo", "missing", "."})
        EXPECT_FALSE(readRegularFile(folder / name, limit)) << name;

    // A regular file whose recorded size (0) is not its length: what it
    // holds beyond the limit is found while reading and refused.
    EXPECT_FALSE(readRegularFile("/proc/self/status", 16));
    const auto status = readRegularFile("/proc/self/status", limit * 100);
    ASSERT_TRUE(status);
    EXPECT_GT(status->size(), 16u);
    std::filesystem::remove_all(folder);
}

// A stamp stays while the file stays and changes with every kind of change
// that a reader of the file must see; other things than regular files have
// none.
TEST(RegularFile, StampChangesWithTheFile)
{
    using kestrane::platform::regularFileStamp;
    const auto folder = std::filesystem::temp_directory_path() / ("regular_file_stamp_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const auto file = folder / "file";
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    };
    write(file, "first");
    std::filesystem::create_symlink(file, folder / "link");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);

    const auto first = regularFileStamp(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(regularFileStamp(file), first);
    EXPECT_EQ(regularFileStamp(folder / "link"), first) << "links are followed";
    EXPECT_EQ(first->size, 5);
    for (const char* name : {"fifo", "missing", "."})
        EXPECT_FALSE(regularFileStamp(folder / name)) << name;
    EXPECT_FALSE(regularFileStamp("/dev/zero"));

    const struct {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"longer", [&] { write(file, "second!"); }},
        {"same length, another file in its place",
         [&] {
             write(folder / "new", "third!!");
             std::filesystem::rename(folder / "new", file);
         }},
        {"modification time set back",
         [&] { std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1)); }},
    };
    auto before = *first;
    for (const auto& c : changes) {
        c.apply();
        const auto after = regularFileStamp(file);
        ASSERT_TRUE(after) << c.change;
        EXPECT_NE(*after, before) << c.change;
        before = *after;
    }
    std::filesystem::remove_all(folder);
}

} // namespace
