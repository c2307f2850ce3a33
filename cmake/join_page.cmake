# Joins one script layer of the page from its per-area source files, in the
# order given, into the single script the page serves.
# cmake -DOUT=app.js -DHEAD=page/base -DPARTS="a.js;b.js" -P join_page.cmake
set(text "'use strict';\n// Joined at build time from page/${HEAD}/*.js; edit those files, not this one.\n")
foreach(part IN LISTS PARTS)
  file(READ ${SRC}/${HEAD}/${part} body)
  string(APPEND text "\n// ==== page/${HEAD}/${part}\n\n${body}")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
