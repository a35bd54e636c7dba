// The host entries' own command line: --help or --version as the only
// argument is answered here, on standard output, before the program starts;
// every other command line goes to the program untouched.
#pragma once

namespace host::entry {

enum class Program { kRunway, kHostchk };

// The exit status when the command line was --help or --version alone (0,
// or 1 when standard output could not take the text), else -1.
int AnswerHelpOrVersion(Program program, int argc, char** argv);

}  // namespace host::entry
