/*
 * Runs the check-out program with the small build profile.
 */
#include "programs/check_out.h"

int main(int count, char** arguments) {
  return rq::run_check_out_program({count, arguments}, rq::small_profile);
}
