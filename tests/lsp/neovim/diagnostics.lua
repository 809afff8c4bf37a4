-- A real editor against the built server: Neovim's own LSP client, headless. Opens a file with an
-- error, expects its diagnostic at the right line and column, fixes the line and expects the
-- list to empty. Exits 0 on success; on failure says why on standard error and exits 1.
-- Environment: OSK_SERVER (the executable), OSK_PACKAGES (the shipped packages).
local server = os.getenv('OSK_SERVER')
local packages = os.getenv('OSK_PACKAGES')
local timeout_ms = 60000

local function fail(msg)
  io.stderr:write('neovim e2e: ' .. msg .. '\n')
  vim.cmd('cquit 1')
end

if not server or not packages then
  fail('OSK_SERVER and OSK_PACKAGES must be set')
end

local dir = vim.fn.tempname()
vim.fn.mkdir(dir, 'p')
local path = dir .. '/main.osk'
vim.fn.writefile({ 'fn f() {', '  con x: i32 = y', '}' }, path)
vim.cmd('edit ' .. vim.fn.fnameescape(path))
local buf = vim.api.nvim_get_current_buf()

local client = vim.lsp.start_client({
  name = 'osk',
  cmd = { server, '--packages', packages },
  root_dir = dir,
  on_exit = function(code)
    if code ~= 0 then
      io.stderr:write('neovim e2e: the server exited with ' .. code .. '\n')
    end
  end,
})
if not client then
  fail('could not start ' .. server)
end
vim.lsp.buf_attach_client(buf, client)

-- The error: an undefined name on the second line, at the y.
if not vim.wait(timeout_ms, function() return #vim.diagnostic.get(buf) > 0 end, 50) then
  fail('no diagnostic arrived')
end
local diags = vim.diagnostic.get(buf)
local d = diags[1]
if #diags ~= 1 or d.lnum ~= 1 or d.col ~= 15 or d.end_lnum ~= 1 or d.end_col ~= 16
    or d.message ~= 'undefined name "y"' or d.source ~= 'osk' or d.code ~= 'undefinedName'
    or d.severity ~= vim.diagnostic.severity.ERROR then
  fail('unexpected diagnostics: ' .. vim.inspect(diags))
end

-- The fix: the editor sends the new text; the list empties.
vim.api.nvim_buf_set_lines(buf, 1, 2, false, { '  con x: i32 = 1' })
if not vim.wait(timeout_ms, function() return #vim.diagnostic.get(buf) == 0 end, 50) then
  fail('the diagnostic stayed after the fix: ' .. vim.inspect(vim.diagnostic.get(buf)))
end

vim.lsp.stop_client(client)
vim.wait(5000, function() return vim.lsp.get_client_by_id(client) == nil end, 50)
vim.fn.delete(dir, 'rf')
vim.cmd('qall!')
