-- Toolbox: small helpers for the operator, drawn with the client's own widgets.
applet.title = "Toolbox"
applet.menu = "Tools"

local copied = 0

function applet.draw(w, h)
  local y = 8
  y = y + ui.text(8, y, w - 16, "Small helpers for your station.") + 8
  if ui.button(8, y, ui.button_w("Copy my callsign"), ui.control_h(), "Copy my callsign") then
    local me = zevra.me().callsign
    if me ~= "" and ui.copy(me) then copied = copied + 1 end
  end
  y = y + ui.control_h() + 8
  if copied > 0 then ui.hint(8, y, w - 16, "Copied " .. copied .. " time(s).") end
end
