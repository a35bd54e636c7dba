// The trace's JSON escapes at the edges of printable ASCII: every byte comes
// back exactly through the trace reader, whatever code page it was meant in.
#include <gtest/gtest.h>

#include <string>

#include "host/platform.h"
#include "tests/support/trace_reader.h"

namespace {

TEST(TraceEscapes, BoundaryBytesAreWrittenAsTheyMustBeAndReadBackExactly) {
  struct Case {
    unsigned char byte;
    const char* written;
  };
  const Case cases[] = {
      {0x00, "\\u0000"}, {0x1F, "\\u001f"}, {0x20, " "},       {'"', "\\\""},     {'\\', "\\\\"},
      {0x7E, "~"},       {0x7F, "\\u007f"}, {0x80, "\\u0080"}, {0xFF, "\\u00ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    // Framed by letters, so that a byte that swallows or adds a neighbour shows.
    const std::string text = std::string("a") + static_cast<char>(c.byte) + "z";
    host::TraceEvent event;
    event.call = "DrawText";
    event.Text("text", text);
    const std::string line = host::ToJsonLine(event);
    EXPECT_EQ(line,
              std::string("{\"t\":0,\"call\":\"DrawText\",\"text\":\"a") + c.written + "z\"}");
    const auto read = testing_support::ParseTrace(line + "\n");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].call, "DrawText");
    EXPECT_EQ(read[0]["text"], text);
  }
}

}  // namespace
