#include "report/report_program.h"

int main(int count, char** arguments) {
  return rq::run_report_program({count, arguments}, rq::standard_profile);
}
