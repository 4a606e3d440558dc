#include "cli/run.h"

namespace korvel::cli {

int main_entry(int, char**) { return 0; }

}  // namespace korvel::cli
