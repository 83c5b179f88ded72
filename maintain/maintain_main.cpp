// maintain: changes storage files, groups and releases, one command a run.

#include "maintain/frame.h"

int main(int count, char** arguments) { return rq::run_maintenance_program({count, arguments}); }
