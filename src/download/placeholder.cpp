// Placeholder so the library exists before its first module lands.
namespace lumeva {}
