# Writes the countries and the states and provinces of Natural Earth's 1:50m data (Debian's
# r-cran-rnaturalearthdata) as tab-separated rows: kind, code, name, country, south, west, north,
# east, label longitude, label latitude. map_pack.py reads it to find a region's box and to label
# the states. Run as: Rscript ne_regions.R OUT.tsv
suppressMessages(library(sp))
library(rnaturalearthdata)
out <- commandArgs(trailingOnly = TRUE)[1]
clean <- function(x) gsub("[\t\r\n]", " ", ifelse(is.na(x), "", as.character(x)))
rows <- function(kind, sp_df, code, name, admin) {
  boxes <- t(sapply(sp_df@polygons, function(p) as.vector(bbox(p))))  # xmin ymin xmax ymax
  labels <- coordinates(sp_df)
  data.frame(kind = kind, code = clean(code), name = clean(name), admin = clean(admin),
             south = boxes[, 2], west = boxes[, 1], north = boxes[, 4], east = boxes[, 3],
             lon = labels[, 1], lat = labels[, 2], stringsAsFactors = FALSE)
}
c50 <- countries50
s50 <- states50
all <- rbind(rows("country", c50, c50@data$iso_a2, c50@data$name, c50@data$admin),
             rows("state", s50, s50@data$iso_3166_2, s50@data$name, s50@data$admin))
write.table(all, out, sep = "\t", quote = FALSE, row.names = FALSE, col.names = FALSE)
