#!/bin/sh
# Says why each case of this CTest run skipped what it skipped: CTest shows
# only that it did. CTest runs it once the tests are done (CTestCustom.cmake),
# on the log it is still writing: a GoogleTest case's reason follows its
# "Skipped" line, a script's is its line that starts "skipped: ".
# Usage: skipped.sh BUILD_DIRECTORY
log=$1/Testing/Temporary/LastTest.log.tmp
[ -f "$log" ] || log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
/^[0-9]+\/[0-9]+ Testing: / { name = $3 }
/: Skipped$/ { if ((getline why) > 0) print "  " name ": " why; next }
/^skipped: / { sub(/^skipped: /, ""); print "  " name ": " $0 }
' "$log" | {
	IFS= read -r first || exit 0
	echo "Skipped, and why:"
	printf '%s\n' "$first"
	cat
}
