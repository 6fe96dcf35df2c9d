/*
 * Hands the command line to QuillobMain, which never returns here.
 */
#include "Quillob.h"

int main(int argc, char** argv) { QuillobMain(argc, argv); }
