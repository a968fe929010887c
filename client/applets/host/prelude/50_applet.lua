-- The applet conveniences: timers, tasks that wait, watches on station data, a state table that
-- lasts across edits and restarts, and messages to the same applet at other stations.
-- Note for authors: a message's sender is the callsign the air carries, which nobody vouches
-- for; treat it as a claim, not as proof of who sent it.
local applet = applet
local zevra = rawget(_G, "zevra")
local type, pairs, tostring, error = type, pairs, tostring, error
local fmt = string.format
local co_create, co_resume, co_status, co_running, co_yield =
  coroutine.create, coroutine.resume, coroutine.status, coroutine.running, coroutine.yield

local now = applet.__clock and applet.__clock() or 0

-- ---- timers ----------------------------------------------------------------------------------

local timers = {}

local function cancel(self) self.dead = true end

local function add_timer(who, seconds, fn, period)
  if type(seconds) ~= "number" or seconds ~= seconds or seconds < 0 then
    error(who .. ": seconds must be a number of 0 or more", 3)
  end
  if type(fn) ~= "function" then error(who .. ": give a function to run", 3) end
  if period and seconds <= 0 then error("applet.every: seconds must be more than 0", 3) end
  local t = { due = now + seconds, period = period and seconds or nil, fn = fn, dead = false,
              cancel = cancel, off = cancel }
  timers[#timers + 1] = t
  return t
end

function applet.after(seconds, fn)
  local t = add_timer("applet.after", seconds, fn, false)
  return t
end

function applet.every(seconds, fn)
  local t = add_timer("applet.every", seconds, fn, true)
  return t
end

-- ---- tasks -----------------------------------------------------------------------------------

local tasks = setmetatable({}, { __mode = "k" })

local function step(co, ...)
  local ok, err = co_resume(co, ...)
  if not ok then
    local trace = applet.__co_traceback and applet.__co_traceback(co, tostring(err)) or tostring(err)
    error(trace, 0)
  end
end

function applet.task(fn)
  if type(fn) ~= "function" then error("applet.task: give a function", 2) end
  local co = co_create(fn)
  tasks[co] = true
  step(co)
  return co
end

local function in_task(who)
  local co, main = co_running()
  if main or not tasks[co] then
    error(who .. " waits, so it only works inside applet.task(function() ... end)", 3)
  end
  return co
end

function applet.sleep(seconds)
  local co = in_task("applet.sleep")
  if type(seconds) ~= "number" or seconds ~= seconds or seconds < 0 then
    error("applet.sleep: seconds must be a number of 0 or more", 2)
  end
  add_timer("applet.sleep", seconds, function()
    if co_status(co) == "suspended" then step(co) end
  end, false)
  return co_yield()
end

if type(zevra) == "table" and type(zevra.request) == "function" then
  function zevra.await(command, params)
    local co = in_task("zevra.await")
    local answered, reply, why, code = false, nil, nil, nil
    local ok, a, b, c = pcall(zevra.request, command, params, function(r, err)
      answered = true
      if r == nil then
        why = err
      else
        reply = r
      end
      if co_status(co) == "suspended" then step(co) end
    end)
    if not ok then error(a, 2) end
    if a == nil then return nil, b, c end
    if not answered then co_yield() end
    if reply ~= nil then return reply end
    return nil, why or "the station gave no answer", "failed"
  end
end

if type(zevra) == "table" and type(zevra.__notify) == "function" then applet.notify = zevra.__notify end

-- ---- watches ---------------------------------------------------------------------------------

local watches = {}

if type(zevra) == "table" and type(zevra.rev) == "function" then
  function zevra.on_change(name, fn)
    if type(fn) ~= "function" then error("zevra.on_change: give a function", 2) end
    local w = { name = name, fn = fn, rev = zevra.rev(name), dead = false }
    w.off = function() w.dead = true end
    watches[#watches + 1] = w
    return w
  end
end

-- ---- the tick --------------------------------------------------------------------------------

function applet.__tick(t)
  now = t
  local due, keep = {}, {}
  for i = 1, #timers do
    local tm = timers[i]
    if not tm.dead then
      if tm.due <= now then due[#due + 1] = tm end
      if tm.period or tm.due > now then keep[#keep + 1] = tm end
    end
  end
  timers = keep
  for i = 1, #due do
    local tm = due[i]
    if not tm.dead then
      if tm.period then tm.due = now + tm.period else tm.dead = true end
      tm.fn()
    end
  end
  local live = {}
  for i = 1, #watches do
    if not watches[i].dead then live[#live + 1] = watches[i] end
  end
  watches = live
  for i = 1, #watches do
    local w = watches[i]
    if not w.dead then
      local rev = zevra.rev(w.name)
      if rev ~= w.rev then
        w.rev = rev
        w.fn()
      end
    end
  end
  local next_due
  for i = 1, #timers do
    local tm = timers[i]
    if not tm.dead then
      local left = tm.due - now
      if next_due == nil or left < next_due then next_due = left end
    end
  end
  return next_due
end

-- ---- lasting state ---------------------------------------------------------------------------

local state, problem, info
local state_version = 0

local function save()
  if state == nil then return true end
  local ok, written, ms = applet.__save_state(state, state_version)
  if not ok then
    problem = written
    return nil, written, "failed"
  end
  if written and ms then info.saved_ms = ms end
  problem = nil
  return true
end

local function fill_defaults(defaults)
  if type(defaults) ~= "table" then return end
  for k, d in pairs(defaults) do
    local v = state[k]
    if v ~= nil and (type(v) ~= type(d) or v ~= v) then
      print(fmt("applet.state.%s was saved as %s; its default is used", tostring(k), v ~= v and "NaN" or "a " .. type(v)))
      state[k] = nil
    end
  end
  for k, d in pairs(defaults) do
    if state[k] == nil then state[k] = d end
  end
end

local state_options = { version = true, upgrade = true, autosave = true }

function applet.state(defaults, options)
  if state ~= nil then
    fill_defaults(defaults)
    return state
  end
  if options ~= nil and type(options) ~= "table" then
    error("applet.state: options is a table: { version = n, upgrade = fn, autosave = seconds }", 2)
  end
  options = options or {}
  for k in pairs(options) do
    if not state_options[k] then error("applet.state: no option " .. tostring(k) .. " (version, upgrade, autosave)", 2) end
  end
  local version = options.version
  if version == nil then version = 0 end
  if math.type(version) ~= "integer" or version < 0 then error("applet.state: version is a whole number, 0 or more", 2) end
  local autosave = options.autosave
  if autosave == nil then autosave = 5 end
  if autosave ~= false and (type(autosave) ~= "number" or not (autosave >= 1)) then
    error("applet.state: autosave is seconds (1 or more), or false", 2)
  end
  local upgrade = options.upgrade
  if upgrade ~= nil and type(upgrade) ~= "function" then error("applet.state: upgrade is a function", 2) end

  local loaded, saved_version, saved_ms = applet.__load_state()
  info = { loaded = "new", version = version, autosave = autosave }
  state_version = version
  local upgraded = false
  if type(loaded) == "table" then
    applet.__save_state(loaded, saved_version, "mark")
    if saved_version < version and upgrade then
      local new = upgrade(loaded, saved_version)
      if type(new) ~= "table" then error("applet.state: upgrade must give the new state table", 2) end
      loaded = new
      info.loaded = "upgraded"
      upgraded = true
    else
      info.loaded = "saved"
      if saved_version ~= version then state_version = saved_version end
      if saved_version > version then
        print(fmt("applet.state was saved with version %d (this applet says %d); kept as it is", saved_version, version))
      end
    end
    info.saved_ms = saved_ms
    info.saved_version = saved_version
    state = loaded
  else
    if saved_version ~= nil then
      print(tostring(saved_version) .. "; starting from the defaults")
      if saved_ms == true then
        info.loaded = "left alone"
        problem = saved_version
      else
        info.loaded = "set aside"
      end
    end
    state = {}
  end
  fill_defaults(defaults)
  if upgraded then save() end
  if autosave then applet.every(autosave, applet.__persist) end
  return state
end

function applet.save_state()
  if info == nil then error("applet.save_state: call applet.state first", 2) end
  return save()
end

function applet.state_info()
  if info == nil then error("applet.state_info: call applet.state first", 2) end
  local copy = {}
  for k, v in pairs(info) do copy[k] = v end
  local changed, why = applet.__save_state(state, state_version, "check")
  copy.unsaved = changed ~= false
  if changed == nil then
    copy.problem = why
  else
    copy.problem = problem
  end
  return copy
end

function applet.__persist()
  local before = problem
  if state == nil then return end
  local ok, why = save()
  if not ok and why ~= before then print(why) end
end

-- ---- messages --------------------------------------------------------------------------------

-- Raises an error of a C function again at the author's line, without the prelude's position.
local function again(err)
  err = tostring(err):gsub("^prelude/[^:]*:%d+: ", "")
  error(err, 3)
end

local hinted = false

local function body_hint(msg)
  if hinted or type(msg.body) ~= "string" or #msg.body < 12 then return end
  if msg.body:find("[^%g%s]") then return end
  hinted = true
  local kind = msg.body:match("^%s*[%[{]") and "JSON text" or "text"
  print(fmt("applet.send: this message's body is %d bytes of %s. Packed with bits.schema, numbers, ", #msg.body, kind)
    .. "choices and flags usually take a fraction of that on the air: help(\"bits\")")
end

if type(zevra) == "table" and type(zevra.applet_send) == "function" then
  local c_send, c_loopback = zevra.applet_send, zevra.applet_loopback

  function applet.send(to, msg)
    if type(msg) == "string" then msg = { body = msg, version = false } end
    if type(msg) == "table" then body_hint(msg) end
    local ok, a, b, c = pcall(c_send, to, msg)
    if not ok then again(a) end
    if a then return a end
    return a, b, c
  end
  zevra.applet_send = applet.send

  local function own_call()
    local me = zevra.me and zevra.me()
    if type(me) == "table" and type(me.callsign) == "string" and me.callsign ~= "" then return me.callsign end
    return "N0CALL"
  end

  function applet.loopback(msg, from)
    if type(msg) == "string" then msg = { body = msg, version = false } end
    local ok, a = pcall(c_loopback, from or own_call(), msg)
    if not ok then again(a) end
    return a
  end

  if type(zevra.__fake_event) == "function" then
    local c_fake = zevra.__fake_event
    function zevra.fake_event(name, fields)
      if fields ~= nil and type(fields) ~= "table" then error("zevra.fake_event: fields is a table", 2) end
      local ok, a = pcall(c_fake, name, fields == nil and "{}" or json.encode(fields))
      if not ok then again(a) end
      return a
    end
  end

  applet.hash = zevra.hash
end

function applet.check(msg, want)
  want = want or {}
  if msg.version_ok == false then return nil, "the other station's applet has other rules" end
  if want.sequence ~= nil and want.sequence ~= msg.sequence then
    return nil, fmt("message %s arrived, %d was expected: one is missing", tostring(msg.sequence), want.sequence)
  end
  if want.state ~= nil and msg.state_hash ~= applet.hash(want.state) then
    return nil, "the other station's state differs from ours"
  end
  return true
end

local Session = {}
Session.__index = Session

function Session:send(body, st)
  local ok, why, code = applet.send(self.peer, { body = body, session = self.id, sequence = self.sent + 1, state = st })
  if not ok then return ok, why, code end
  self.sent = self.sent + 1
  return ok
end

function Session:check(msg, st, from)
  if msg.session ~= self.id then return nil, "a message of another session" end
  local sender
  if from ~= nil then
    sender = string.upper(from)
    if self.peer ~= "0CQCQCQ" and sender ~= string.upper(self.peer) then return nil, "a message from another station" end
  end
  local count
  if sender then
    self.got = self.got or {}
    count = self.got[sender] or 0
  else
    count = self.received
  end
  local ok, why = applet.check(msg, { sequence = count + 1, state = st })
  if not ok then return nil, why end
  if sender then self.got[sender] = count + 1 end
  self.received = self.received + 1
  return true
end

function applet.session(peer, id)
  if type(peer) == "table" then
    peer.sent = peer.sent or 0
    peer.received = peer.received or 0
    peer.id = peer.id or 1
    return setmetatable(peer, Session)
  end
  return setmetatable({ peer = peer, id = id or 1, sent = 0, received = 0 }, Session)
end

-- Messages not taken by a room go to the applet's own receive.
function applet.__receive(from, msg)
  local receive = rawget(applet, "receive")
  if type(receive) == "function" then receive(from, msg) end
end
