#pragma once

// How long a test waits for work it expects to finish (a sync run, a request to a test server):
// long enough for a sanitizer build on a busy two-core machine. A wait that ends as expected
// costs nothing more; only a test that fails waits it out.
constexpr int workPatienceMs = 120000;
