#pragma once

namespace korvel::cli {

// The process entry: parses argv, runs one command, returns the exit status.
int main_entry(int argc, char** argv);

}  // namespace korvel::cli
