% Builds the block library with build_orvane_library over the Simulink stand-ins (which keep what
% it saved; built at the first call, kept for the later ones), then opens model m with blocks dragged from the library: the configuration block
% Config, the receiver RX and the transmitter TX, each as given by name/type pairs (default: all
% three). No block is current.
function library_model(varargin)
  global ORVANE_SIMULINK
  % The library is built once per suite run; each model starts from that saved library.
  persistent saved
  sl_reset();
  if isempty(saved)
    evalc('build_orvane_library();');
    saved = ORVANE_SIMULINK.files;
  end
  ORVANE_SIMULINK.files = saved;
  sl_model('m');
  if isempty(varargin)
    varargin = {'Config', 'setup', 'RX', 'rx', 'TX', 'tx'};
  end
  d = orvane_block_dialogs();
  for k = 1:2:numel(varargin)
    add_block([d.library '/' d.(varargin{k + 1}).name], ['m/' varargin{k}]);
  end
  close_system(d.library, 0);
  sl_counts_reset();
end
