// The narrow seam between the Windows stand-in and the machine underneath:
// clock, waiting, message-box answers, status line, products, end of session
// and the trace. posix/ implements it for the real machine, sim/ for tests.
// It has its own small types, so that neither platform needs the Windows
// headers: the Windows layer maps its MB_ styles and ID answers onto them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// One traced call. Values keep their type so that the simulated platform can
// hand them to tests unencoded; the posix platform writes them as JSON.
struct TraceField {
  enum class Kind { kNumber, kText, kRect, kNull };
  std::string key;
  Kind kind = Kind::kNumber;
  long long number = 0;
  std::string text;        // exact bytes for kText
  long long rect[4] = {};  // l, t, r, b for kRect
};

struct TraceEvent {
  uint32_t t = 0;  // GetCurrentTime at the call
  std::string call;
  std::vector<TraceField> fields;

  TraceEvent& Num(const char* key, long long value);
  TraceEvent& Text(const char* key, const std::string& value);
  TraceEvent& Rect(const char* key, long long l, long long t, long long r, long long b);
  // A text argument that may be null (written as JSON null).
  TraceEvent& TextOrNull(const char* key, const char* value);

  // Lookups for tests; a missing key is an empty text or 0.
  const TraceField* Find(const char* key) const;
  std::string GetText(const char* key) const;
  long long GetNum(const char* key) const;
};

// {"t":MS,"call":"NAME",...} with texts escaped byte for byte (non-printable
// bytes as \u00XX). No line end.
std::string ToJsonLine(const TraceEvent& event);

// A message box as the machine shows it.
enum class BoxButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class BoxIcon { kNone, kHand, kQuestion, kExclamation };
struct BoxStyle {
  BoxButtons buttons = BoxButtons::kOk;
  BoxIcon icon = BoxIcon::kNone;

  // A box with Yes and No buttons asks a question; any other is acknowledged.
  bool AsksQuestion() const {
    return buttons == BoxButtons::kYesNo || buttons == BoxButtons::kYesNoCancel;
  }
};
// kOpen: the box has no answer yet.
enum class BoxAnswer { kOpen, kOk, kCancel, kYes, kNo };

class Platform {
 public:
  virtual ~Platform() = default;

  // Milliseconds since the session started, unsigned 32 bits, wrapping.
  virtual uint32_t Now() = 0;

  // Blocks until Now() has reached `deadline` (compared modulo 2^32), when
  // there is one, or until an open message box may have an answer, whichever
  // comes first. Returns false only when nothing can ever wake it (no deadline
  // and no box open): the simulated platform's way of reporting a stalled run.
  virtual bool WaitUntil(std::optional<uint32_t> deadline) = 0;

  // Blocks until Now() reads `ms` more than it does, handling nothing: the
  // rest between two clock readings of a busy wait, so that it does not burn
  // a CPU core, and Sleep.
  virtual void Rest(uint32_t ms) = 0;

  // A message box opens; it stays open until PollBox gives an answer.
  virtual void OpenBox(const char* text, const char* caption, BoxStyle style) = 0;
  // kOpen while the box is still open, else its answer.
  virtual BoxAnswer PollBox() = 0;

  // Why the operation before the next box failed, when the cause is the
  // host's set-up: the platform shows it right after that box, before it asks.
  virtual void NoteForNextBox(const std::string& note) = 0;

  // The launcher window's painted text.
  virtual void ShowStatus(const char* text) = 0;
  // A step of the run that the program reports (OutputDebugString).
  virtual void Progress(const char* text) = 0;

  // Starts a product from its host path with its arguments in host directory
  // `cwd`. `dos_program` is the program where WinExec found it, and
  // `dos_command` the command line as WinExec was given it.
  // Result: an id >= 1 for a started product, -11 when the file is not
  // executable, -N for another WinExec code N (a host that starts products
  // as Windows does), -1 when the host could not start it (the platform then
  // notes why for the next box).
  virtual int StartProduct(const std::string& host_program, const std::vector<std::string>& args,
                           const std::string& cwd, const std::string& dos_program,
                           const std::string& dos_command) = 0;
  virtual bool ProductAlive(int id) = 0;

  // Ends the session with `code`. The posix platform ends the products still
  // running and the process (status 0) and never returns; the simulated one
  // records the end and returns true, or returns false when told to refuse.
  virtual bool EndSession(unsigned code) = 0;

  virtual void Trace(const TraceEvent& event) = 0;
  // False while Trace drops what it is given: a caller may then skip building
  // the event, and asks this where it would have called Trace, which is also
  // where a platform notices a signal.
  virtual bool Tracing() { return true; }
};

}  // namespace host
