# Reads a CSV written by savetxt with SaveOptions::shortest and checks it
# against the doubles it should hold, one per line of WANT as 16 hex digits of
# the big-endian bits ("nan" for any NaN):
#   fread     data.table::fread types every column numeric and gives those bits
#   read.csv  read.csv types every column numeric and gives those bits
# Usage: Rscript shortest_check.R TOOL CSV WANT. Exit status 0 when right, 1
# when not (with what differs), 77 when the tool is not installed.
args <- commandArgs(trailingOnly = TRUE)
tool <- args[1]
want <- readLines(args[3])
if (tool == "fread") {
  if (!requireNamespace("data.table", quietly = TRUE)) quit(status = 77)
  t <- data.table::fread(args[2], header = FALSE)
} else if (tool == "read.csv") {
  t <- read.csv(args[2], header = FALSE)
} else {
  stop("unknown tool ", tool)
}
types <- vapply(t, function(column) class(column)[1], "")
if (any(types != "numeric")) {
  cat(tool, "types columns as", unique(types[types != "numeric"]), "\n")
  quit(status = 1)
}
values <- as.vector(t(as.matrix(t)))
got <- vapply(values, function(v) {
  if (is.nan(v)) "nan" else paste(as.character(writeBin(v, raw(), endian = "big")), collapse = "")
}, "")
if (length(got) != length(want) || any(got != want)) {
  bad <- which(got != want)[1]
  cat(tool, ": value", bad, "is", got[bad], "not", want[bad], "\n")
  quit(status = 1)
}
