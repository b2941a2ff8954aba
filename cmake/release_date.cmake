# The release date, from the project version YYYYMMDD: MOVRA_RELEASE_DAY
# as the manual pages' header gives it ("2026-12-20"), MOVRA_RELEASE_DATE as
# a changelog entry does ("Sun, 20 Dec 2026 00:00:00 +0000").
set(MOVRA_RELEASE_DAY "${MOVRA_VERSION_YEAR}-${MOVRA_VERSION_MONTH}-${MOVRA_VERSION_DAY}")

# The day of the week by Sakamoto's method, the year counted from March.
string(REGEX REPLACE "^0" "" month ${MOVRA_VERSION_MONTH})
string(REGEX REPLACE "^0" "" day ${MOVRA_VERSION_DAY})
set(year ${MOVRA_VERSION_YEAR})
if(month LESS 3)
  math(EXPR year "${year} - 1")
endif()
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR month_index "${month} - 1")
list(GET month_offsets ${month_index} month_offset)
math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${month_offset} + ${day}) % 7")
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekday_names ${weekday} weekday_name)
list(GET month_names ${month_index} month_name)
set(MOVRA_RELEASE_DATE "${weekday_name}, ${MOVRA_VERSION_DAY} ${month_name} ${MOVRA_VERSION_YEAR} 00:00:00 +0000")

