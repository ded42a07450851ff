// Keeps the test-support library non-empty before any support file exists.
namespace plumaset_testsupport_anchor {
int anchor = 0;
}
