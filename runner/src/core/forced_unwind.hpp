#pragma once
// A thread that ends by pthread_exit or cancellation unwinds with
// abi::__forced_unwind, which must be caught by reference and rethrown. It
// has no object behind it, so the null check of UndefinedBehaviorSanitizer
// would flag every such handler: functions that hold one are marked with
// this.
#define SCENARIO_LETS_FORCED_UNWIND_THROUGH __attribute__((no_sanitize("null")))
