# Removes the maintainer's homepage and mailbox lines whose IRI is empty from an LV2
# Turtle file written by the framework. Usage: cmake -DTURTLE_FILE=<dsp.ttl> -P <this file>
file(READ "${TURTLE_FILE}" turtle)
string(REGEX REPLACE "[\t ]*foaf:(homepage|mbox) <> ;\n" "" turtle "${turtle}")
file(WRITE "${TURTLE_FILE}" "${turtle}")
