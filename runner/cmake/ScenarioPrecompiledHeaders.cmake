# The standard headers nearly every source of the runner includes, parsed
# once per library instead of once per source. <iostream> stays out: it
# would give every source a stream initialiser to run at start.
set(SCENARIO_RUNNER_PRECOMPILED_HEADERS
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <memory> <mutex> <optional> <string>
    <string_view> <thread> <utility> <variant> <vector>)
