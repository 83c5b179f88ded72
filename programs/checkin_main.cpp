// checkin: stores the next version of each module, or its first.

#include "checkin/engine.h"
#include "store/options.h"

int main(int count, char** arguments) {
  return rq::run_module_program(
      {count, arguments}, {rq::mode_check_in, rq::small_profile},
      [](rq::run_state& run) { return rq::check_in_modules(run, rq::engine_build::reduced); });
}
