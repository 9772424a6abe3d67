// Engine calls of the start-up that are not built yet; each has the least body
// in engine/pending.cpp. Whoever builds one moves its declaration to its own
// header and deletes the stub.
#pragma once

