// The target's byte stream: the count of bytes the target took, the first
// refusal kept with nothing written after it, and going back in a file to
// finish it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "avi/target_writer.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Files may grow to `bytes` (0: any size) while it lasts; a longer write
// falls short and the next fails, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        if (bytes) limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_;
    sighandler_t old_handler_;
};

Bytes counting_bytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

TEST(TargetWriter, KeepsTheFirstRefusalAndWritesNothingAfterIt) {
    TempDir dir;
    const Bytes data = counting_bytes(3 << 20);
    // The ways bytes reach the target: through the buffer, past it in one
    // block, and from their own place together with the buffer.
    enum Way { BUFFERED, LARGE_BLOCK, DIRECT };
    const struct {
        const char* name;
        Way way;
        rlim_t limit;  // 0: /dev/full, which takes nothing
    } cases[] = {
        {"buffered, full device", BUFFERED, 0},       {"buffered, size limit", BUFFERED, 1500000},
        {"one block, full device", LARGE_BLOCK, 0},   {"one block, size limit", LARGE_BLOCK, 1500000},
        {"direct, full device", DIRECT, 0},           {"direct, size limit", DIRECT, 1500000},
        {"direct, limit inside the buffer", DIRECT, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.limit ? dir.file("limited") : std::string("/dev/full");
        TargetWriter w;
        ASSERT_TRUE(writer_open(&w, name.c_str()));
        {
            FileSizeLimit limit(c.limit);
            writer_put(&w, data.data(), 4096);
            if (c.way == BUFFERED) {
                for (size_t at = 4096; at < data.size(); at += 4096) writer_put(&w, data.data() + at, 4096);
            } else if (c.way == LARGE_BLOCK) {
                writer_put(&w, data.data() + 4096, data.size() - 4096);
            } else {
                writer_put_direct(&w, data.data() + 4096, data.size() - 4096);
            }
            EXPECT_FALSE(writer_flush(&w));
            // Later bytes count in the position and never reach the target.
            writer_le32(&w, 0x12345678);
            writer_zeros(&w, 5000);
            EXPECT_FALSE(writer_flush(&w));
        }
        EXPECT_TRUE(w.refusing);
        EXPECT_TRUE(w.failed);
        EXPECT_EQ(w.position, data.size() + 5004);
        EXPECT_EQ(w.accepted, c.limit);
        EXPECT_FALSE(writer_close(&w));
        if (c.limit) {
            const Bytes written = read_bytes(name);
            EXPECT_EQ(written.size(), c.limit);
            EXPECT_TRUE(written == Bytes(data.begin(), data.begin() + static_cast<long>(c.limit)));
        }
    }
}

// The finishing step goes back into a file whose target refused bytes: the
// writer's own call goes on after the refusal, and what is written after it
// goes out where it belongs. The file still counts as failed.
TEST(TargetWriter, WritesAgainOnceItResumesAfterARefusal) {
    TempDir dir;
    const std::string name = dir.file("t.avi");
    const Bytes data = counting_bytes(4000);
    TargetWriter w;
    ASSERT_TRUE(writer_open(&w, name.c_str()));
    {
        FileSizeLimit limit(1000);
        writer_put(&w, data.data(), data.size());
        EXPECT_FALSE(writer_flush(&w));
    }
    EXPECT_TRUE(w.refusing);
    EXPECT_TRUE(w.failed);
    EXPECT_FALSE(writer_seek(&w, 0));
    writer_resume(&w);
    EXPECT_FALSE(w.refusing);
    ASSERT_TRUE(writer_truncate(&w, 500));
    ASSERT_TRUE(writer_seek(&w, 500));
    writer_put(&w, data.data() + 2000, 10);
    EXPECT_TRUE(writer_flush(&w));
    EXPECT_TRUE(w.failed);
    EXPECT_FALSE(writer_close(&w));
    Bytes expected(data.begin(), data.begin() + 500);
    expected.insert(expected.end(), data.begin() + 2000, data.begin() + 2010);
    EXPECT_TRUE(read_bytes(name) == expected);
}

TEST(TargetWriter, GoesBackOnlyInARegularFile) {
    TempDir dir;
    const std::string name = dir.file("t.avi");
    TargetWriter w;
    ASSERT_TRUE(writer_open(&w, name.c_str()));
    EXPECT_TRUE(w.revisable);
    writer_fourcc(&w, "RIFF");
    writer_le32(&w, 0);
    writer_zeros(&w, 1000);
    writer_le16(&w, 0xBEEF);
    ASSERT_TRUE(writer_seek(&w, 4));
    writer_le32(&w, 0x01020304);
    EXPECT_EQ(w.position, 8u);
    EXPECT_TRUE(writer_truncate(&w, 1004));
    EXPECT_TRUE(writer_close(&w));
    Bytes expected = {'R', 'I', 'F', 'F', 4, 3, 2, 1};
    expected.resize(1004, 0);
    EXPECT_TRUE(read_bytes(name) == expected);

    // A device cannot be gone back in, and saying so is no refusal of bytes.
    ASSERT_TRUE(writer_open(&w, "/dev/null"));
    EXPECT_FALSE(w.revisable);
    writer_zeros(&w, 100);
    EXPECT_FALSE(writer_seek(&w, 0));
    EXPECT_FALSE(writer_truncate(&w, 0));
    EXPECT_EQ(w.accepted, 100u);
    EXPECT_TRUE(writer_close(&w));
}

}  // namespace
