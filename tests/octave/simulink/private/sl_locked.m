% Whether model number index is a library with Lock on.
function locked = sl_locked(S, index)
  props = S.models(index).props;
  locked = isfield(props, 'Lock') && strcmp(props.Lock, 'on');
end
