// Symbols that the module exports; everything else stays hidden.
#pragma once

#define QORV_EXPORT extern "C" __attribute__((visibility("default")))
