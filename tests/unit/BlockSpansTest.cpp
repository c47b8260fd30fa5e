// Spans of one block handed out and back in any order: they never overlap, gaps that meet
// merge again, so that the whole block serves one span once everything is back.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "utils/BlockSpans.h"

namespace {

struct TStep {
  bool Give;     // give back span number `Index` of those taken, or take `Bytes`
  size_t Index;
  UInt64 Bytes;
  UInt64 Offset;  // where the taken span must lie
};

TEST(BlockSpans, GapsAreReusedAndMerged) {
  struct TCase {
    const char *Name;
    std::vector<TStep> Steps;
    UInt64 Whole;  // a span that must fit at the end (none fits beyond the block)
  };
  const std::vector<TCase> cases = {
      {"back in order", {{false, 0, 40, 0}, {false, 0, 30, 40}, {true, 0, 0, 0}, {true, 1, 0, 0}}, 100},
      {"back in reverse", {{false, 0, 40, 0}, {false, 0, 30, 40}, {true, 1, 0, 0}, {true, 0, 0, 0}}, 100},
      // The middle span's gap merges with both neighbours once they come back.
      {"middle first",
       {{false, 0, 20, 0}, {false, 0, 20, 20}, {false, 0, 20, 40}, {true, 1, 0, 0},
        {false, 0, 10, 20}, {true, 0, 0, 0}, {true, 2, 0, 0}, {true, 3, 0, 0}},
       100},
      // A gap too small for the span is passed over for the one after it.
      {"first fit",
       {{false, 0, 30, 0}, {false, 0, 30, 30}, {true, 0, 0, 0}, {false, 0, 40, 60},
        {false, 0, 25, 0}},
       5},
      {"the whole block", {{false, 0, 100, 0}, {true, 0, 0, 0}}, 100},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Tkav7zBlockSpans spans(100);
    std::vector<std::pair<UInt64, UInt64>> taken;
    for (const TStep &step : c.Steps) {
      if (step.Give) {
        spans.Give(taken[step.Index].first, taken[step.Index].second);
        continue;
      }
      ASSERT_TRUE(spans.Fits(step.Bytes));
      const UInt64 offset = spans.Take(step.Bytes);
      EXPECT_EQ(offset, step.Offset);
      taken.emplace_back(offset, step.Bytes);
    }
    EXPECT_TRUE(spans.Fits(c.Whole));
    EXPECT_FALSE(spans.Fits(c.Whole + 1));
  }
}

// Spans that come and go in a shuffled order never share a byte, lie within the block, and
// the bytes held are counted as they go.
TEST(BlockSpans, SpansNeverOverlap) {
  Tkav7zBlockSpans spans(4096);
  std::vector<std::pair<UInt64, UInt64>> held;
  unsigned seed = 7;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  UInt64 bytes = 0;
  for (int round = 0; round < 3000; ++round) {
    const UInt64 want = 1 + next() % 300;
    if (spans.Fits(want) && next() % 3 != 0) {
      const UInt64 offset = spans.Take(want);
      ASSERT_LE(offset + want, 4096u);
      for (const auto &other : held)
        ASSERT_TRUE(offset + want <= other.first || other.first + other.second <= offset)
            << offset << "+" << want << " against " << other.first << "+" << other.second;
      held.emplace_back(offset, want);
      bytes += want;
    } else if (!held.empty()) {
      const size_t i = next() % held.size();
      spans.Give(held[i].first, held[i].second);
      bytes -= held[i].second;
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }
    ASSERT_EQ(spans.Held(), bytes);
  }
  for (const auto &span : held) spans.Give(span.first, span.second);
  EXPECT_EQ(spans.Held(), 0u);
  EXPECT_TRUE(spans.Fits(4096));
}

TEST(BlockSpans, TooLargeIsRefused) {
  Tkav7zBlockSpans spans(64);
  EXPECT_FALSE(spans.Fits(65));
  EXPECT_THROW(spans.Take(65), std::bad_alloc);
  spans.Take(60);
  EXPECT_THROW(spans.Take(5), std::bad_alloc);
  EXPECT_EQ(spans.Held(), 60u);
}

}  // namespace
