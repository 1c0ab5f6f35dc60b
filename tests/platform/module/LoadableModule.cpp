// A small library for the module loader's tests, loaded by file name at run time.
extern "C" int LoadableModuleAnswer(int question) { return question * 2 + 1; }
