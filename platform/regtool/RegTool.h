// reg: the current user's registry from the command line, with the syntax,
// output and exit codes of the Windows command of that name (HKCU only).
// A library, so that the fuzz targets and tests can call it in-process;
// main.cpp is the program.
//
//   const char* argv[] = {"reg", "query", "HKCU\\Software", "/s"};
//   int status = RegToolMain(4, const_cast<char**>(argv));  // 0, or 1 with "ERROR: ..." on stderr
#pragma once

// Runs one command (argv[1..]); returns the exit status. Reads stdin only
// to ask "(Yes/No)?" when /f is missing.
int RegToolMain(int argc, char** argv);
