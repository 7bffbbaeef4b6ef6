/*
 * Checks the memory streams made by CreateStreamOnHGlobal. ExerciseStream runs one sequence of
 * writes, seeks, reads and size changes, in which each step relies on the position the last one
 * left. The other tests look at the memory block beneath: who frees it, how a clone shares it, and
 * what happens when it has to grow.
 */
#include <gtest/gtest.h>

#include <platform/stream.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {

LARGE_INTEGER Offset(long long n)
{
  LARGE_INTEGER v;
  v.QuadPart = n;
  return v;
}

// STATFLAG_NONAME leaves the name out, so there is no string for the caller to free.
ULONGLONG SizeOf(IStream* stream)
{
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  return stat.cbSize.QuadPart;
}

// The behaviour every stream kind shares: growth, seeking, short reads,
// gaps filled with zeros, size changes.
void ExerciseStream(IStream* stream)
{
  // Expects an empty stream standing at position 0, and leaves it empty again.
  ULONG done = 0;
  ASSERT_EQ(stream->Write("abcdef", 6, &done), S_OK);
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(SizeOf(stream), 6u);

  ULARGE_INTEGER pos{};
  // Two back from the end of 6 bytes is position 4.
  ASSERT_EQ(stream->Seek(Offset(-2), STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 4u);
  char buffer[16] = {};
  ASSERT_EQ(stream->Read(buffer, sizeof buffer, &done), S_OK);  // short read, not an error
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  ASSERT_EQ(stream->Read(buffer, 4, &done), S_OK);
  EXPECT_EQ(done, 0u);

  // A refused seek must leave the position alone. It stays at 6, which is why two further on gives
  // 8.
  EXPECT_EQ(stream->Seek(Offset(-1), STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
  ASSERT_EQ(stream->Seek(Offset(2), STREAM_SEEK_CUR, &pos), S_OK);  // past the end
  EXPECT_EQ(pos.QuadPart, 8u);
  // Written at 8 in a stream of 6 bytes, so bytes 6 and 7 become zeros and the size 9.
  ASSERT_EQ(stream->Write("Z", 1, &done), S_OK);
  EXPECT_EQ(SizeOf(stream), 9u);
  ASSERT_EQ(stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Read(buffer, 9, &done), S_OK);
  ASSERT_EQ(done, 9u);
  // memcmp, because a string comparison would stop at the first zero of the gap.
  EXPECT_EQ(std::memcmp(buffer, "abcdef\0\0Z", 9), 0);

  ULARGE_INTEGER size;
  size.QuadPart = 3;
  ASSERT_EQ(stream->SetSize(size), S_OK);
  EXPECT_EQ(SizeOf(stream), 3u);
  size.QuadPart = 0;
  ASSERT_EQ(stream->SetSize(size), S_OK);
  EXPECT_EQ(SizeOf(stream), 0u);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
}

TEST(MemoryStream, ReadWriteSeekSize)
{
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ExerciseStream(stream);
  EXPECT_EQ(stream->Release(), 0u);  // frees its block (LeakSanitizer checks)
}

TEST(MemoryStream, OverAnExistingBlock)
{
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_NE(block, nullptr);
  std::memcpy(GlobalLock(block), "JPEG", 4);
  // GlobalUnlock returns FALSE once the last lock is gone, so this is the good result.
  EXPECT_FALSE(GlobalUnlock(block));

  IStream* stream = nullptr;
  // FALSE leaves the block with the caller, who frees it at the end of the test.
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  EXPECT_EQ(SizeOf(stream), 4u);  // the block's bytes are the stream's content
  char head[4];
  ULONG got = 0;
  ASSERT_EQ(stream->Read(head, 4, &got), S_OK);
  EXPECT_EQ(std::string(head, 4), "JPEG");
  // Reading has moved the position to 4, so this byte is appended.
  ASSERT_EQ(stream->Write("!", 1, &got), S_OK);  // grows the block itself
  EXPECT_EQ(GlobalSize(block), 5u);

  IStream* clone = nullptr;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  // The clone must go on working after the stream it came from is released.
  stream->Release();
  EXPECT_EQ(SizeOf(clone), 5u);  // the clone shares the block
  clone->Release();
  // Not deleted on release: the block is still ours.
  EXPECT_EQ(static_cast<char*>(GlobalLock(block))[4], '!');
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST(MemoryStream, FixedBlockThatMovesWhenGrown)
{
  // For fixed memory the handle is the address itself, so growing from 2 to 100000 bytes may
  // change it. After the write the old handle must not be used; the stream keeps track of the
  // block.
  HGLOBAL fixed = GlobalAlloc(GPTR, 2);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(fixed, TRUE, &stream), S_OK);
  std::string big(100000, 'x');
  ULONG done = 0;
  ASSERT_EQ(stream->Write(big.data(), static_cast<ULONG>(big.size()), &done), S_OK);
  EXPECT_EQ(SizeOf(stream), big.size());
  char last = 0;
  ASSERT_EQ(stream->Seek(Offset(99999), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Read(&last, 1, &done), S_OK);
  EXPECT_EQ(last, 'x');
  stream->Release();  // frees the block wherever it moved
}

}  // namespace
