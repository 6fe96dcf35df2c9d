// Reads rows of JobCase from a table file (tests/cases/job.tsv), so that
// every way of running the program runs the same rows.
//
// One row per line, columns separated by one tab; empty lines and lines
// starting with '#' are skipped. The columns, in order:
//   name            Group/Row, letters, digits and '_' (the test is Group/Blackbox.Run/Row)
//   settings        the settings file beside the program, or none
//   input           the input file, or none
//   exit            the exit code
//   settings_after  the settings file afterwards: same (as before), none, or bytes
//   output          the output file afterwards: none, folder (a folder made there
//                   before the run must stay), or bytes
//   stderr          -, or texts standard error must hold, separated by '|'
//   input_name      -, or the input's name below the data folder ('/' between parts)
//   output_name     -, or the output's name beside the input
//   old_output      none, or an output file left by an earlier run
//   start_in        -, or data: the folder the program starts in
//   start_settings  none, or a settings file in the start folder
//   app_folder      (may be left off) -, or the program's folder below the
//                   app folder ('/' between parts)
//   systems         (may be left off) -, or windows or posix: the row runs
//                   only for that kind of program
//
// Byte fields: \r \n \t \0 \\ and \xNN (exactly two hex digits) are escapes;
// any other backslash is an error. '@' opens a token and must be written
// \x40 otherwise:
//   @IN@ @DATA@ @APP@  the input's path, the data folder, the program's folder
//   @DIGITS(n)@        n bytes 0123456789012...
//   @HIGHBYTES@        the bytes 0x80 to 0xFF in order
//   @INI(limit)@       hand-written settings: LF ends, FilePath=@IN@, MaxFileSize=limit
//   @UTF16LE(text)@ @UTF16BE(text)@  the text (UTF-8, tokens expanded) as UTF-16
//                      in that byte order; \xEF\xBB\xBF first gives the mark
// A field that is exactly a keyword of its column (none, same, folder, -) is
// the keyword; write such bytes with an escape (\x6Eone).
//
//   Cut/InsideLine <TAB> @INI(3)@ <TAB> abcdef <TAB> 0 <TAB> same <TAB> abc\r\n <TAB> - ...
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/job.h"

namespace support {

struct JobRow {
    JobCase c;
    int line = 0;  // in the file, for messages
};

// Every row of the file; std::runtime_error naming file and line for the
// first malformed row or repeated name.
std::vector<JobRow> ReadJobTable(const std::filesystem::path& file);

// One byte field, as described above; std::runtime_error when malformed.
Text ParseJobBytes(const std::string& field);

}  // namespace support
