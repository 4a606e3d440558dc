/*
 * Passes the arguments to main_entry, whose result becomes the exit status.
 */
#include "cli/run.h"

int main(int argc, char** argv) { return korvel::cli::main_entry(argc, argv); }
