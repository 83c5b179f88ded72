// What a program needs to work on a module: open it, find a version, fetch its text, change the
// storage file under a journal, and log the change.
#pragma once

#include "store/base/module_loop.h"
#include "store/catalog/log_file.h"
#include "store/storage/open_module.h"
#include "store/storage/version_tree.h"
#include "store/text/extraction.h"
