# What both plain-Tcl peers share: the role names read from ROLES_FILE (one
# "id<TAB>name" per line) into ::role_name, and a ttk::treeview .tree with the
# window's columns, headings and widths. Sourced by reload.tcl and view.tcl
# once $roles_file is set.
set channel [open $roles_file r]
fconfigure $channel -encoding utf-8
foreach line [split [string trimright [read $channel] \n] \n] {
    lassign [split $line \t] id name
    set ::role_name($id) $name
}
close $channel

ttk::treeview .tree -columns {title role status source created} -show headings
foreach {column heading width} [list \
        title \u6848\u4ef6\u540d 280 role \u5f79\u5272 130 status \u72b6\u614b 70 \
        source \u30b3\u30de\u30f3\u30c9ID 150 created \u4f5c\u6210\u65e5\u6642 175] {
    .tree heading $column -text $heading
    .tree column $column -width $width -anchor w
}
pack .tree -fill both -expand 1
wm geometry . 1000x680
