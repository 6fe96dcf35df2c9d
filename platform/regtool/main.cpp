/*
 * Passes the command line unchanged to RegToolMain, whose result becomes the exit status.
 */
#include "RegTool.h"

int main(int argc, char** argv) { return RegToolMain(argc, argv); }
