// The target that makes the libraries' shared precompiled header has to compile
// something; the header is all it holds.
